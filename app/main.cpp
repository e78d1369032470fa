#include "ui/main.h"
#include "identity/startup.h"
#include "ui/errorreport.h"

int main(int argc, char** argv) {
    rillview::CreateAppMutex();
    rillview::RillviewApplication app(argc, argv);
    app.setApplicationName("Rillview");
    app.setQuitOnLastWindowClosed(true);

    TAppForm form;
    form.CommandLine = app.arguments().mid(1);
    form.show();
    return app.exec();
}
