#include "TApplication.h"
#include "uMain.h"
#include "uabout.h"

int main(int argc, char* argv[])
{
    // QApplication also sets the C library's locale from the environment, which
    // the thousands separator of the size texts is read from.
    TApplication application(argc, argv);
    TApplication::setApplicationName(QStringLiteral("Varnel"));
    TApplication::setApplicationDisplayName(QStringLiteral("Varnel"));
    TApplication::setApplicationVersion(QStringLiteral(VARNEL_VERSION));

    // The windows are compiled from their Designer layouts, so none can lack one.
    TMainForm mainForm;
    Tfmabout about;
    fmabout = &about;

    return application.Run(mainForm);
}
