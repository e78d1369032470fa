#pragma once

#include <QString>
#include <QStringList>

namespace rillview {

enum class CommandLineAction { Run, ShowHelp, ShowVersion };

// The arguments after the program name, as the system passed them. "--help" and "--version" count
// only as the first argument, which otherwise names the file to open; "--" ends the arguments
// the toolkit may read, so a file after it can have any name, one beginning with a dash too.
struct CommandLine {
    CommandLineAction action = CommandLineAction::Run;
    QStringList beforeSeparator;
    QStringList afterSeparator;
};

CommandLine ParseCommandLine(const QStringList& arguments);

// argv[1..argc) as text that keeps every byte: a name that is not UTF-8 reaches the file it names
// (FileNameFromNative).
QStringList ArgumentsOf(int argc, const char* const* argv);

// The arguments that name files, the first one first: what the toolkit left of the arguments
// before "--" (toolkitLeft), or when it left none, the arguments after "--".
QStringList FileArguments(const CommandLine& line, const QStringList& toolkitLeft);

// What --help prints.
QString UsageText();

// What --version prints: the product name and the file version of programPath's version block.
// Throws like ReadVersionStrings when the file has none.
QString VersionText(const QString& programPath);

} // namespace rillview
