#include <QApplication>
#include <QIcon>
#include <string>
#include <vector>

#include "app/FW_Controller.h"
#include "app/FW_Main.h"
#include "app/FW_Params.h"
#include "app/FW_ProgramSources.h"
#include "app/FW_SilentView.h"
#include "support/FW_Log.h"

int main(int argc, char** argv) {
    // The log knows its file before anything else runs.
    ProgramLog();
    std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
    if (TParams(arguments).Silent) {
        // No window and no application object: the toolkit starts only if a
        // message has to be shown on a display.
        TFWSilentView view;
        TFWController controller(view);
        return controller.Start(arguments, ProgramFirmwareSources()).value_or(0);
    }
    QApplication application(argc, argv);
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/pictures/icon.svg")));
    TFWTestForm form(arguments);
    form.show();
    return application.exec();
}
