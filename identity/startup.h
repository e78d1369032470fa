#pragma once

#include <QString>

// The application's identity, written once by InitIdentity before the main window is shown and
// only read afterwards (the update-check thread reads it without a lock for that reason).
extern QString CompanyName, ProductName, AppName, AppVersion, DataFolder;

// True when a file can be created in Folder right now: creates "chk.tmp" exclusively, then
// closes and removes it. An existing chk.tmp counts as not writable. Never fails.
bool IsFolderWritable(const QString& Folder);

namespace rillview {

// $XDG_DATA_HOME when set to an absolute path, else ~/.local/share; no trailing "/".
QString RoamingDataFolder();

// programFolder + "/" when it is writable, else RoamingDataFolder()/company/product/, creating
// the two levels one at a time and ignoring failures. An installed program (IsInstalledProgram)
// always gets the latter. Always ends with "/".
QString ChooseDataFolder(const QString& programFolder, const QString& company,
                         const QString& product);

// Creates the named semaphore "ORBENTA_Rillview" and keeps it for the life of the process. A
// second instance opens the same one and starts normally.
void CreateAppMutex();

} // namespace rillview

// Reads the version strings and numeric version of programPath and sets CompanyName,
// ProductName, AppName, AppVersion and DataFolder (the program folder is programPath's folder).
// Throws like ReadVersionStrings when the file has no version block, leaving them unchanged.
void InitIdentity(const QString& programPath);
