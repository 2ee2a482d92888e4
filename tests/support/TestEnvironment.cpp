// Linked into every test program. A test program is run by ctest, by a script
// or straight from a shell with little or nothing set: what it needs from the
// environment it sets itself, before main() makes the application object. The
// windows go to the offscreen platform with a screen large enough for the main
// window's design bounds, and texts and file names are read in one locale
// whatever the user's is. `-platform` on the command line still wins, as in
// every Qt program.
//
// A program a test starts from itself (a child, or a second copy) inherits the
// environment its test prepared and maybe changed on purpose (another
// platform, another display): it keeps it.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>

#include <cstdio>

namespace {

constexpr char kPrepared[] = "VARNEL_TEST_ENVIRONMENT";

// The screen file as the offscreen platform can take it: Qt splits the
// platform's string at ":", which a Windows path has after its drive.
QByteArray screenFile()
{
    QString path = QStringLiteral(VARNEL_TEST_SCREENS "/large.json");
#ifdef Q_OS_WIN
    path = QDir::current().relativeFilePath(path);
#endif
    if (path.contains(QLatin1Char(':')))
        return {};
    return QFile::encodeName(path);
}

struct TestEnvironment
{
    TestEnvironment()
    {
        if (qEnvironmentVariableIsSet(kPrepared))
            return;
        const QByteArray screens = screenFile();
        if (screens.isEmpty())
            std::fprintf(stderr, "the test screen %s cannot be named to the platform from here; using its own\n",
                VARNEL_TEST_SCREENS "/large.json");
        qputenv("QT_QPA_PLATFORM", screens.isEmpty() ? QByteArray("offscreen") : "offscreen:configfile=" + screens);
        qputenv("LC_ALL", "C.UTF-8");
        qunsetenv("LANGUAGE");
        // A test that hangs fails within a minute instead of Qt Test's five.
        if (!qEnvironmentVariableIsSet("QTEST_FUNCTION_TIMEOUT"))
            qputenv("QTEST_FUNCTION_TIMEOUT", "60000");
        qputenv(kPrepared, "1");
    }
};

const TestEnvironment environment;

} // namespace
