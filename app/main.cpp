#include <cstdio>

#include "identity/commandline.h"
#include "identity/installlayout.h"
#include "identity/startup.h"
#include "platform/errors.h"
#include "ui/appicon.h"
#include "ui/errorreport.h"
#include "ui/main.h"

namespace {

int PrintVersion() {
    try {
        std::fputs(rillview::VersionText(QStringLiteral("/proc/self/exe")).toLocal8Bit(), stdout);
        return 0;
    } catch (const rillview::Error& error) {
        std::fprintf(stderr, "rillview: %s\n", error.what());
        return 1;
    }
}

} // namespace

int main(int argc, char** argv) {
    // Help and version need no window, nor a display.
    const rillview::CommandLine line =
        rillview::ParseCommandLine(rillview::ArgumentsOf(argc, argv));
    if (line.action == rillview::CommandLineAction::ShowHelp) {
        std::fputs(rillview::UsageText().toLocal8Bit(), stdout);
        return 0;
    }
    if (line.action == rillview::CommandLineAction::ShowVersion)
        return PrintVersion();

    rillview::CreateAppMutex();
    // The toolkit reads its own options only before "--", so a file named after it stays ours.
    int toolkitArgc = 1 + int(line.beforeSeparator.size());
    rillview::RillviewApplication app(toolkitArgc, argv);
    app.setApplicationName("Rillview");
    app.setQuitOnLastWindowClosed(true);
    // Ties the windows to the installed desktop entry and its icon (the Wayland app ID).
    app.setDesktopFileName(rillview::ApplicationId());
    app.setWindowIcon(rillview::ApplicationIcon());

    TAppForm form;
    // What the toolkit left in argv, as bytes: its own arguments() would decode them lossily.
    form.CommandLine = rillview::FileArguments(line, rillview::ArgumentsOf(toolkitArgc, argv));
    form.show();
    return app.exec();
}
