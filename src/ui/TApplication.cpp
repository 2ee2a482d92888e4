#include "TApplication.h"

#include "TMyThread.h"
#include "TUniqueInstance.h"
#include "Warnings.h"

#include <QEvent>
#include <QMessageBox>
#include <QScopeGuard>
#include <QWidget>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>

#ifdef Q_OS_UNIX
#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <cstring>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#ifdef Q_OS_UNIX
namespace {

// What a desktop logout, Ctrl+C in a terminal and a plain kill send.
constexpr int kQuitSignals[] = { SIGTERM, SIGINT, SIGHUP };

// The handler writes a byte into the first socket; the GUI thread reads the second.
int signalSockets[2] = { -1, -1 };
// The requests to end that SIGTERM and SIGINT have made.
std::atomic<int> endRequests{ 0 };
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler needs a lock-free counter");
// One line for each running job's output, for a handler that ends the process
// while jobs run; null when none runs. Written on the GUI thread only.
std::atomic<const std::string*> incompleteOutputs{ nullptr };
// Set by a handler before it reads those lines: the GUI thread then leaves
// the lines it replaces, since the process ends anyway.
std::atomic<bool> endingAtOnce{ false };
static_assert(std::atomic<const std::string*>::is_always_lock_free && std::atomic<bool>::is_always_lock_free,
    "the signal handler needs lock-free atomics");

void writeAll(int fd, const char* bytes, std::size_t length)
{
    while (length > 0) {
        const ssize_t written = ::write(fd, bytes, length);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return;
        bytes += written;
        length -= std::size_t(written);
    }
}

void onQuitSignal(int signal)
{
    // Only async-signal-safe calls here; the GUI thread does the rest.
    const int savedErrno = errno;
    if (signal != SIGHUP && endRequests.fetch_add(1) > 0) {
        // The user insists: the default action ends the process now, and its
        // parent sees it ended by this signal. The signal is blocked while its
        // handler runs, so it takes effect as the handler returns.
        endingAtOnce.store(true);
        if (const std::string* lines = incompleteOutputs.load())
            writeAll(STDERR_FILENO, lines->data(), lines->size());
        struct sigaction fallback = {};
        fallback.sa_handler = SIG_DFL;
        sigemptyset(&fallback.sa_mask);
        sigaction(signal, &fallback, nullptr);
        raise(signal);
        return;
    }
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(signalSockets[0], &byte, 1);
    errno = savedErrno;
}

} // namespace
#endif

TApplication::TApplication(int& argc, char** argv) : QApplication(argc, argv) { }

TApplication* TApplication::instance()
{
    auto* application = qobject_cast<TApplication*>(QCoreApplication::instance());
    if (!application)
        qFatal("Varnel: the application object is not a TApplication");
    return application;
}

namespace {

// The application object while its Run() runs, for the exit handler.
std::atomic<TApplication*> runningApplication{ nullptr };

} // namespace

int TApplication::Run(QWidget& mainForm)
{
    if (m_terminated)
        return m_terminateCode;
    // Registered once the platform plugin is loaded, so that it runs before
    // whatever Qt had made by then is torn down.
    static const bool exitHandled = std::atexit(&TApplication::exitingDuringRun) == 0;
    if (!exitHandled)
        Warnings::writeLine(QStringLiteral("Varnel: a lost display would cut running jobs short"));
    runningApplication.store(this);
    const auto notRunning = qScopeGuard([] { runningApplication.store(nullptr); });
    // Closing the window ends the program only once the running jobs have ended.
    setQuitOnLastWindowClosed(false);
    m_mainForm = &mainForm;
    mainForm.installEventFilter(this);
    if (m_showMainForm)
        mainForm.show();
    m_running = true;
    const int result = exec();
    // Ended some other way while jobs run: they still get to finish their files,
    // and a failure on screen waits for the user.
    while (!m_jobs.isEmpty() || !m_failureBoxes.isEmpty())
        processEvents(QEventLoop::WaitForMoreEvents);
    return result != 0 ? result : m_exitCode;
}

void TApplication::exitingDuringRun()
{
    if (TApplication* application = runningApplication.exchange(nullptr))
        application->finishJobsAndExit();
}

// exit() from inside the event loop: Qt's X11 and Wayland plugins end the
// process so when the display server goes away (the end of the desktop
// session, a crash, a dropped ssh -X). No window can be served any more, so
// the jobs' reports are dropped rather than waited for; the jobs finish their
// files; and the process ends as it would have after Quit, which the rest of
// exit() would not wait for.
void TApplication::finishJobsAndExit()
{
    // No window can be shown here any more: a new start must open its own at
    // once, not wait on an endpoint that nobody answers. The list of running
    // jobs, not the endpoint, keeps these jobs' inputs from the new copy.
    if (m_mainForm) {
        for (TUniqueInstance* guard : m_mainForm->findChildren<TUniqueInstance*>())
            guard->release();
    }
    QList<TMyThread*> threads;
    for (QObject* job : m_jobs.keys()) {
        if (auto* thread = qobject_cast<TMyThread*>(job))
            threads << thread;
    }
    // Every job first: one that waits for the GUI thread must not wait for
    // the others to end.
    for (TMyThread* thread : std::as_const(threads))
        thread->abandonWindow();
    int exitCode = m_exitCode;
    for (TMyThread* thread : std::as_const(threads)) {
        const QString failure = thread->waitForUnseenFailure();
        if (!failure.isEmpty()) {
            exitCode = 1;
            Warnings::writeLine(QStringLiteral("Varnel: ") + failure);
        }
    }
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(exitCode);
}

void TApplication::quitOnSignals()
{
#ifdef Q_OS_UNIX
    if (signalSockets[0] >= 0)
        return;
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, signalSockets) != 0) {
        Warnings::writeLine(
            QStringLiteral("Varnel: cannot watch for signals to end: ") + QString::fromLocal8Bit(std::strerror(errno)));
        return;
    }
    for (const int fd : signalSockets) {
        ::fcntl(fd, F_SETFD, FD_CLOEXEC);
        // A handler must never block, however many signals come.
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    }
    auto* notifier = new QSocketNotifier(signalSockets[1], QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, [] {
        char bytes[16];
        while (::read(signalSockets[1], bytes, sizeof bytes) > 0) { }
        // As the Quit command does, with whatever dialog or message is up
        // cancelled first, since Quit cannot be chosen while one is. Jobs are
        // not asked to stop: Run() ends once they have finished.
        closeAllWindows();
    });

    struct sigaction action = {};
    action.sa_handler = onQuitSignal;
    // One handler at a time, and the job's reads and writes are not interrupted.
    sigemptyset(&action.sa_mask);
    for (const int signal : kQuitSignals)
        sigaddset(&action.sa_mask, signal);
    action.sa_flags = SA_RESTART;
    for (const int signal : kQuitSignals) {
        struct sigaction previous = {};
        // nohup, or a shell starting a background job, asks for the signal to be ignored.
        if (sigaction(signal, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN)
            continue;
        sigaction(signal, &action, nullptr);
    }
#endif
}

void TApplication::jobStarted(QObject* job, const QString& outputPath)
{
    m_jobs.insert(job, outputPath);
    publishIncompleteOutputs();
}

void TApplication::jobEnded(QObject* job)
{
    m_jobs.remove(job);
    publishIncompleteOutputs();
    exitWhenIdle();
}

void TApplication::publishIncompleteOutputs()
{
#ifdef Q_OS_UNIX
    std::string* lines = nullptr;
    if (!m_jobs.isEmpty()) {
        lines = new std::string;
        for (const QString& output : std::as_const(m_jobs)) {
            *lines += (QStringLiteral("Varnel: ") + output
                + QStringLiteral(": the file is incomplete: the program was ended before its job had finished\n"))
                          .toStdString();
        }
    }
    const std::string* replaced = incompleteOutputs.exchange(lines);
    if (!endingAtOnce.load())
        delete replaced;
#endif
}

void TApplication::jobFailed(const QString& message)
{
    // While the window is open, its status bar shows the failure.
    if (!mainFormGone())
        return;
    failureUnseen(message);
}

void TApplication::failureUnseen(const QString& message)
{
    m_exitCode = 1;
    Warnings::writeLine(QStringLiteral("Varnel: ") + message);
    // Not modal: each failure has a box of its own, and none waits for another.
    auto* box = new QMessageBox(QMessageBox::Critical, applicationDisplayName(), message, QMessageBox::Ok);
    box->setObjectName(QStringLiteral("JobFailedMessageBox"));
    box->setWindowModality(Qt::NonModal);
    box->setAttribute(Qt::WA_DeleteOnClose);
    m_failureBoxes.insert(box);
    connect(box, &QObject::destroyed, this, [this, box] {
        m_failureBoxes.remove(box);
        exitWhenIdle();
    });
    box->show();
}

bool TApplication::mainFormGone() const
{
    return m_mainFormClosed || (m_running && !(m_mainForm && m_mainForm->isVisible()));
}

bool TApplication::eventFilter(QObject* watched, QEvent* event)
{
    // A close event may still be refused; look once it has been handled.
    if (watched == m_mainForm && event->type() == QEvent::Close)
        QMetaObject::invokeMethod(this, &TApplication::quitWhenIdle, Qt::QueuedConnection);
    return QApplication::eventFilter(watched, event);
}

void TApplication::quitWhenIdle()
{
    if (m_mainForm && m_mainForm->isVisible())
        return;
    m_mainFormClosed = true;
    exitWhenIdle();
}

void TApplication::exitWhenIdle()
{
    if (m_mainFormClosed && m_jobs.isEmpty() && m_failureBoxes.isEmpty())
        exit(m_exitCode);
}
