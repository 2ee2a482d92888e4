#include "TMyThread.h"

#include <QCoreApplication>
#include <QEvent>
#include <QProgressBar>
#include <QStatusBar>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#ifdef _MSC_VER
#include <intrin.h>
#endif
#ifdef __linux__
#include <linux/futex.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif
#ifdef _WIN32
#include "WinApi.h"
#endif

#include "TApplication.h"
#include "uMain.h"

namespace {

// A call that Synchronize() hands to a GUI thread that is not listening.
const QEvent::Type kCallEvent = static_cast<QEvent::Type>(QEvent::registerEventType());

// A thread that sleeps until the other wakes it costs the scheduler tens of
// microseconds to bring back when it sits on a processor of its own, more when
// a busy program runs there; a report takes the GUI thread a microsecond or
// two. So while the other thread runs on another processor each side watches
// for it a little while before it sleeps. On the same processor watching
// would only keep the other thread from running, and a sleep hands that
// processor straight over.
constexpr auto kWriterWatch = std::chrono::microseconds(200);
constexpr auto kGuiWatch = std::chrono::microseconds(100);
// The GUI thread returns to its event loop at least this often while serving.
constexpr auto kGuiServeLimit = std::chrono::milliseconds(2);

inline void relaxCpu()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(_M_X64) || defined(_M_IX86)
    _mm_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}

// The processor the calling thread runs on, or -1 where that is not known.
inline int currentProcessor()
{
#ifdef __linux__
    return sched_getcpu();
#else
    return -1;
#endif
}

inline bool onAnotherProcessor(int mine, int theirs)
{
    return mine < 0 || theirs < 0 || mine != theirs;
}

static_assert(sizeof(std::atomic<int>) == sizeof(int) && std::atomic<int>::is_always_lock_free);

// Sleeps while `word` holds `value`; may return early.
void sleepWhile(std::atomic<int>& word, int value)
{
#ifdef __linux__
    // Not std::atomic::wait: libstdc++'s calls sched_yield() before it sleeps,
    // and a thread that yields to a busy program waits out that program's time slice.
    syscall(SYS_futex, reinterpret_cast<int*>(&word), FUTEX_WAIT_PRIVATE, value, nullptr, nullptr, 0);
#elif defined(_WIN32)
    // Nor there: libstdc++ has no wait of the system's on Windows and falls back
    // to condition variables that it shares between addresses, on which a job
    // of many small files stalled.
    WaitOnAddress(&word, &value, sizeof value, INFINITE);
#else
    word.wait(value, std::memory_order_acquire);
#endif
}

void wakeSleeper(std::atomic<int>& word)
{
#ifdef __linux__
    syscall(SYS_futex, reinterpret_cast<int*>(&word), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
#elif defined(_WIN32)
    WakeByAddressSingle(&word);
#else
    word.notify_one();
#endif
}

// Spins while `word` holds `value`, for at most `watch`; returns what it holds then.
template <typename Duration> int watchWhile(const std::atomic<int>& word, int value, Duration watch)
{
    using Clock = std::chrono::steady_clock;
    const auto until = Clock::now() + watch;
    int now = word.load(std::memory_order_acquire);
    // The clock is read only every few rounds: reading it takes longer than a
    // round, and the other thread's answer is seen that much later.
    for (unsigned round = 1; now == value; ++round) {
        if (round % 16 == 0 && Clock::now() >= until)
            break;
        relaxCpu();
        now = word.load(std::memory_order_acquire);
    }
    return now;
}

} // namespace

TMyThread::TMyThread(bool createSuspended)
{
    // The thread object lives on the GUI thread, so it is deleted there, by the
    // application object: a QObject must not be deleted from its own slot.
    connect(this, &QThread::finished, QCoreApplication::instance(), [this] {
        wait();
        delete this;
    });
    TApplication::instance()->jobStarted(this);
    if (!createSuspended)
        start();
}

TMyThread::~TMyThread()
{
    TApplication* application = TApplication::instance();
    // A failed job's last report is its failure; one that the window's status
    // bar did not show has still to reach the user.
    if (m_failed && !m_statusSeen)
        application->jobFailed(FStatus);
    application->jobEnded(this);
}

void TMyThread::setOnTerminate(QObject* receiver, NotifyEvent handler)
{
    m_terminateReceiver = receiver;
    m_onTerminate = std::move(handler);
}

void TMyThread::run()
{
    Execute();
    FFileList.clear();
    Synchronize(&TMyThread::callOnTerminate);
}

void TMyThread::Execute()
{
    std::vector<std::string> paths;
    paths.reserve(static_cast<std::size_t>(FFileList.size()));
    for (const QString& path : std::as_const(FFileList))
        paths.push_back(path.toStdString());
    // A failure is reported as the job's last status text; the application
    // hears of it as well once the thread has ended, in case the window is gone.
    m_failed = !varnel::runConcatJob(paths, FOutputFileName.toStdString(), *this);
}

void TMyThread::reportProgress(std::int32_t maximum, std::int32_t step)
{
    FProgressMax = maximum;
    FProgressStep = step;
    Synchronize(&TMyThread::ShowProgress);
}

void TMyThread::reportStatus(const std::string& text)
{
    FStatus = QString::fromStdString(text);
    Synchronize(&TMyThread::ShowStatus);
}

void TMyThread::ShowStatus()
{
    // Once the window is gone a report has nowhere to go; the job still finishes.
    m_statusSeen = MainForm && MainForm->isVisible();
    if (!MainForm)
        return;
    // A copy of the GUI thread's own, so that each thread frees only the text
    // it made: sharing the writer's would have both threads count references
    // on one cache line, and the window would free the writer's memory here.
    const QString text(FStatus.constData(), FStatus.size());
    MainForm->SB1()->showMessage(text);
    MainForm->SB1()->setToolTip(text);
}

void TMyThread::ShowProgress()
{
    if (!MainForm)
        return;
    QProgressBar* bar = MainForm->PB1();
    // The position stays between the minimum and this job's maximum. It is
    // moved there before the maximum changes: QProgressBar empties itself when
    // its maximum drops below its position, as when a job of fewer files
    // reports while another job's progress is further on. It holds minimum - 1
    // until a value is first set.
    const int maximum = std::max(FProgressMax, bar->minimum());
    const int from = std::clamp(bar->value(), bar->minimum(), maximum);
    bar->setValue(from);
    // With its maximum at its minimum QProgressBar turns into a busy animation,
    // which would tell the user that an empty job is still at work. Such a job
    // gets a range of one step instead, and the bar stays empty.
    bar->setMaximum(std::max(maximum, bar->minimum() + 1));
    // QProgressBar ignores a value outside its range instead of stopping at the end.
    bar->setValue(static_cast<int>(std::clamp<qint64>(qint64(from) + FProgressStep, bar->minimum(), maximum)));
}

void TMyThread::callOnTerminate()
{
    if (m_terminateReceiver && m_onTerminate)
        m_onTerminate(this);
}

bool TMyThread::event(QEvent* event)
{
    if (event->type() == kCallEvent) {
        serveCalls();
        return true;
    }
    return QThread::event(event);
}

// The writer's half of a blocking call into the GUI thread. The fields it has
// written are published by the exchange and read by the GUI thread only until
// it marks the call done, so they need no lock.
void TMyThread::Synchronize(void (TMyThread::*method)())
{
    m_call = method;
    const int processor = currentProcessor();
    m_writerProcessor.store(processor, std::memory_order_relaxed);
    const int was = m_slot.exchange(Requested, std::memory_order_acq_rel);
    if (was == Parked)
        QCoreApplication::postEvent(this, new QEvent(kCallEvent));
    // A GUI thread on another processor runs the call within microseconds once
    // it is awake, and wakes within tens of them.
    if (onAnotherProcessor(processor, m_guiProcessor.load(std::memory_order_relaxed)))
        watchWhile(m_slot, Requested, kWriterWatch);
    for (;;) {
        int slot = Requested;
        if (m_slot.compare_exchange_strong(slot, WriterAsleep, std::memory_order_acq_rel, std::memory_order_acquire))
            slot = WriterAsleep;
        if (slot != WriterAsleep)
            return;
        sleepWhile(m_slot, WriterAsleep);
    }
}

void TMyThread::serveCalls()
{
    using Clock = std::chrono::steady_clock;
    const auto servingSince = Clock::now();
    for (;;) {
        int slot = m_slot.load(std::memory_order_acquire);
        if (slot == Parked)
            return;
        if (slot == Requested || slot == WriterAsleep) {
            try {
                (this->*m_call)();
            } catch (...) {
                // The writer waits for the call whatever happens in it.
            }
            if (m_slot.exchange(Listening, std::memory_order_acq_rel) == WriterAsleep)
                wakeSleeper(m_slot);
        }
        const int processor = currentProcessor();
        m_guiProcessor.store(processor, std::memory_order_relaxed);
        // A writer on this processor gets to run only once this thread stops,
        // so the next call is watched for only from another one.
        slot = Listening;
        if (Clock::now() - servingSince < kGuiServeLimit
            && onAnotherProcessor(processor, m_writerProcessor.load(std::memory_order_relaxed)))
            slot = watchWhile(m_slot, Listening, kGuiWatch);
        // Fails only when a call has just come in: serve it first.
        if (slot == Listening && m_slot.compare_exchange_strong(slot, Parked, std::memory_order_acq_rel))
            return;
    }
}
