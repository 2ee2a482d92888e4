#include "ProgramIcon.h"
#include "TApplication.h"
#include "TXMLPropStorage.h"
#include "Warnings.h"
#include "uMain.h"
#include "uabout.h"

int main(int argc, char* argv[])
{
    // QApplication also sets the C library's locale from the environment, which
    // the thousands separator of the size texts is read from.
    TApplication application(argc, argv);
    // Warnings reach standard error on Windows too, where it is a real handle.
    Warnings::install();
#ifdef VARNEL_INSTALLED_BUILD
    // Its folder is not the user's to write: the session goes to the user's own.
    TXMLPropStorage::setInstalledBuild(true);
#endif
    // Before anything that a signal should not cut short: a second start's
    // hand-over, a job, the session file.
    application.quitOnSignals();
    // The application's title. Not set as the display name too: some platforms
    // append that to every window caption, and the caption carries the version.
    TApplication::setApplicationName(QStringLiteral("Varnel"));
    TApplication::setApplicationVersion(QStringLiteral(VARNEL_VERSION));
    // Every window takes this icon; Linux desktops match the window to its menu
    // entry (and that entry's icon) by the desktop file's name, the application id.
    TApplication::setWindowIcon(ProgramIcon::icon());
    TApplication::setDesktopFileName(QStringLiteral(VARNEL_APP_ID));

    // The windows are compiled from their Designer layouts, so none can lack one.
    TMainForm mainForm;
    Tfmabout about;
    fmabout = &about;

    return application.Run(mainForm);
}
