// Linked into every test program that builds windows, and the benchmarks. A
// main window keeps its session file beside the executable (an installed
// copy: in the user's configuration folder) and claims the single-instance
// endpoint in the user's runtime folder: in a test, the one would carry bounds
// and folders from one test (or run) into the next, and the other would hand
// the test's windows over to a copy of the program the user has running. So
// every such program gets a session file, a configuration folder and a runtime
// folder of its own, made before main() runs and removed when it ends.

#include "TestSupport.h"
#include "uMain.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

namespace {

struct TestIsolation
{
    QTemporaryDir folder;

    TestIsolation()
    {
        if (!folder.isValid())
            qFatal("cannot make a temporary folder for the test");
        TMainForm::setSessionFileName(folder.filePath(QStringLiteral("Varnel.xml")));
        // A short path: a local socket's name is limited to 107 bytes. QTemporaryDir is mode 0700.
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(folder.path()));
        // Stands for /tmp, where every copy of the user's finds the others.
        qputenv("VARNEL_TEST_TMP", QFile::encodeName(folder.path()));
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(folder.filePath(QStringLiteral("config"))));
    }
};

const TestIsolation isolation;

// A dialog nobody answers would hold the test until its function's timeout.
void watchForUnexpectedModals()
{
    TestSupport::failOnUnexpectedModals();
}
Q_COREAPP_STARTUP_FUNCTION(watchForUnexpectedModals)

} // namespace

// The name the build asks the linker to keep, so that the isolation above comes
// with the library into every program that links it.
extern "C" {
extern const void* const varnel_test_isolation;
const void* const varnel_test_isolation = &isolation;
}
