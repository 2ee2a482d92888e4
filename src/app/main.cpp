#include "ProgramIcon.h"
#include "SharedJobs.h"
#include "TApplication.h"
#include "TUniqueInstance.h"
#include "TXMLPropStorage.h"
#include "Warnings.h"
#include "uMain.h"
#include "uabout.h"

int main(int argc, char* argv[])
{
    // QApplication also sets the C library's locale from the environment, which
    // the thousands separator of the size texts is read from.
    TApplication application(argc, argv);
    // Once Qt has taken its own options out of argv: a second start hands the rest over as they are.
    TUniqueInstance::setCommandLine(argc, argv);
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
    // Linux desktops match the window to its menu entry (and that entry's
    // icon) by the desktop file's name, the application id.
    TApplication::setDesktopFileName(QStringLiteral(VARNEL_APP_ID));

    // The jobs of every copy of the program that this user runs are listed
    // where the single-instance guard listens: a copy whose window has closed
    // may still be reading the files that a new start's job would write.
    varnel::setSharedJobFolder(TUniqueInstance::privateFolder().toStdString());

    // The windows are compiled from their Designer layouts, so none can lack one.
    // The main window's single-instance guard makes its check while the window
    // is created, before anything is shown.
    TMainForm mainForm;
    // Every window takes the program's icon; its large images wait until the
    // main window is on screen.
    ProgramIcon::setForApplication(&mainForm);
    Tfmabout about;
    fmabout = &about;

    switch (mainForm.guardOutcome()) {
    case TUniqueInstance::Outcome::Handed:
        // Another copy runs and has this start's arguments: it ends here,
        // without a window.
        application.setShowMainForm(false);
        application.Terminate(0);
        break;
    case TUniqueInstance::Outcome::NotAnswered:
        // Another copy runs but did not take the arguments: this start did not
        // do what was asked of it.
        application.setShowMainForm(false);
        application.Terminate(1);
        break;
    case TUniqueInstance::Outcome::Disabled:
    case TUniqueInstance::Outcome::FirstCopy:
    case TUniqueInstance::Outcome::Unguarded:
        break;
    }

    return application.Run(mainForm);
}
