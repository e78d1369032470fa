#pragma once

#include <QString>

#include <string_view>

namespace rillview {

// The scale levels are mapped to, lowest first; None where a line names no level. Fits a byte.
enum class LogLevel : quint8 { None, Trace, Debug, Info, Notice, Warning, Error, Critical };
constexpr int kLevelCount = 8;

// The level a word names as logs write it: TRACE, DEBUG, INFO, NOTICE, WARN or WARNING, ERROR or
// ERR, CRIT or CRITICAL, FATAL, ALERT, EMERG, PANIC, SEVERE, FINE, VERBOSE, their short forms
// (DBG, INF, WRN, ERRO, FTL, ...) and numbered forms (DEBUG2, TRACE5), in upper case, lower case
// or capitalised. None for anything else, mixed case included.
LogLevel LevelOfWord(std::string_view word);
// The word inside decoration as headers write it: `[ERROR]`, `<warn>`, `(info)`, `ERROR:`,
// `[core:error]` (the level after a module); `word` is set to the part that names it.
LogLevel LevelOfToken(std::string_view token, std::string_view* word = nullptr);
// A level letter of Android's logcat and of the Go glog family: V D I W E F A.
LogLevel LevelOfLetter(char letter);
// A syslog severity 0..7 (emerg..debug).
LogLevel LevelOfSeverity(int severity);
// A number where a structured log keeps its level: a syslog severity 0..7, or the 10..60 scale
// of some JSON loggers (10 trace, 20 debug, 30 info, 40 warn, 50 error, 60 fatal).
LogLevel LevelOfNumber(qint64 number);

// "Trace", "Debug", "Info", "Notice", "Warning", "Error", "Critical"; empty for None.
QString LevelName(LogLevel level);

// Whether `level` is `least` or worse (None is never).
inline bool IsAtLeast(LogLevel level, LogLevel least) {
    return level != LogLevel::None && level >= least;
}

} // namespace rillview
