/*
 * Splits the program's arguments at the first "--", picks the action from the first argument
 * alone, and builds the texts for help and version. Native arguments are turned into text first,
 * then parsed; the part before the separator is meant for the toolkit, and what it leaves decides
 * which list names the files.
 */
#include "identity/commandline.h"

#include "identity/versioninfo.h"
#include "platform/filename.h"

namespace rillview {

// For "a -- -b" the parts are "a" and "-b". A second "--" stays in the later part as an ordinary
// argument, and without a separator everything is in the first part.
CommandLine ParseCommandLine(const QStringList& arguments) {
    CommandLine line;
    const qsizetype separator = arguments.indexOf(QStringLiteral("--"));
    line.beforeSeparator = arguments.mid(0, separator < 0 ? arguments.size() : separator);
    if (separator >= 0)
        line.afterSeparator = arguments.mid(separator + 1);
    // first() needs a non-empty list.
    if (!arguments.isEmpty()) {
        if (arguments.first() == QStringLiteral("--help"))
            line.action = CommandLineAction::ShowHelp;
        else if (arguments.first() == QStringLiteral("--version"))
            line.action = CommandLineAction::ShowVersion;
    }
    return line;
}

QStringList ArgumentsOf(int argc, const char* const* argv) {
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments << FileNameFromNative(argv[i]);
    return arguments;
}

// The two lists are never joined: one name left by the toolkit is enough for those after "--" to
// be ignored.
QStringList FileArguments(const CommandLine& line, const QStringList& toolkitLeft) {
    return toolkitLeft.isEmpty() ? line.afterSeparator : toolkitLeft;
}

QString UsageText() {
    return QStringLiteral(
        "Usage: rillview [FILE]\n"
        "       rillview -- FILE\n"
        "       rillview --help | --version\n"
        "\n"
        "Opens FILE, a log file of any size or a Windows event log (.evtx), in the Rillview\n"
        "window. Put -- before a FILE whose name begins with a dash.\n"
        "FILE - is standard input (command | rillview -), shown as it arrives; a file named -\n"
        "is ./-. A named pipe is read the same way, and a systemd journal file by its bytes.\n"
        "FILE sftp://[user@]host[:port]/path is a log on another machine, read over SSH.\n"
        "\n"
        "  --help     print this help and exit\n"
        "  --version  print the version and exit\n");
}

QString VersionText(const QString& programPath) {
    const TEXEVersionData version = ReadVersionStrings(programPath);
    return version.ProductName + u' ' + version.FileVersion + u'\n';
}

} // namespace rillview
