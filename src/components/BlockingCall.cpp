#include "BlockingCall.h"

#include <QCoreApplication>
#include <QEvent>
#include <QThread>

#include <chrono>
#include <utility>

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

#if defined(__SANITIZE_THREAD__)
#define VARNEL_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define VARNEL_THREAD_SANITIZER 1
#endif
#endif
#ifdef VARNEL_THREAD_SANITIZER
#include <sanitizer/tsan_interface.h>
#endif

namespace {

// What run() posts to a GUI thread that is not listening.
const QEvent::Type kCallEvent = static_cast<QEvent::Type>(QEvent::registerEventType());

// A sleeping thread takes the scheduler far longer to bring back than a report
// takes the GUI thread, so while the other thread runs on another processor
// each side watches for it a while before it sleeps; on the same processor,
// watching would only keep the other from running. On busy processors a
// sleeper also waits for its next turn, so each watch outlasts the other
// side's usual time away: the caller's a preempted GUI thread, the GUI
// thread's the caller's work between two reports.
constexpr auto kCallerWatch = std::chrono::microseconds(1000);
constexpr auto kGuiWatch = std::chrono::microseconds(500);
// The GUI thread returns to its event loop at least this often while serving.
constexpr auto kGuiServeLimit = std::chrono::milliseconds(2);

// Qt's event queue hands an event over under a lock of its own, which the
// thread sanitizer does not see unless Qt itself was built with it: it is told
// here what that lock orders, the event's making before its delivery.
inline void eventPosted([[maybe_unused]] const void* receiver)
{
#ifdef VARNEL_THREAD_SANITIZER
    __tsan_release(const_cast<void*>(receiver));
#endif
}

inline void eventDelivered([[maybe_unused]] const void* receiver)
{
#ifdef VARNEL_THREAD_SANITIZER
    __tsan_acquire(const_cast<void*>(receiver));
#endif
}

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
#elif defined(_WIN32)
    return int(GetCurrentProcessorNumber());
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

BlockingCall::BlockingCall(QObject* parent) : QObject(parent) { }

BlockingCall::~BlockingCall() = default;

bool BlockingCall::event(QEvent* event)
{
    eventDelivered(this);
    if (event->type() == kCallEvent) {
        serve();
        return true;
    }
    return QObject::event(event);
}

// The caller's half. What it has written is published by the exchange, and the
// GUI thread touches the call only until it marks it done, so none of it needs
// a lock.
bool BlockingCall::onGuiThread() const
{
    return QThread::currentThread() == thread();
}

bool BlockingCall::hand(void (*invoke)(void*), void* target)
{
    if (m_slot.load(std::memory_order_relaxed) == Abandoned)
        return false;
    m_invoke = invoke;
    m_target = target;
    const int processor = currentProcessor();
    m_callerProcessor.store(processor, std::memory_order_relaxed);
    const int was = m_slot.exchange(Requested, std::memory_order_acq_rel);
    Q_ASSERT(was == Parked || was == Listening || was == Abandoned);
    if (was == Abandoned) {
        // Abandoned just now: it stays so.
        m_slot.store(Abandoned, std::memory_order_release);
        return false;
    }
    if (was == Parked) {
        auto* call = new QEvent(kCallEvent);
        eventPosted(this);
        QCoreApplication::postEvent(this, call);
    }
    return true;
}

bool BlockingCall::finish(bool handed, std::exception_ptr meanwhileFailure)
{
    // A call not handed over found the hand-over abandoned, and waits for nothing.
    int slot = handed ? Requested : Abandoned;
    // A GUI thread on another processor runs the call within microseconds once
    // it is awake, and wakes within tens of them.
    if (handed && onAnotherProcessor(currentProcessor(), m_guiProcessor.load(std::memory_order_relaxed)))
        slot = watchWhile(m_slot, Requested, kCallerWatch);
    while (slot == Requested || slot == CallerAsleep) {
        // Says it sleeps, unless the call has just been run or abandoned;
        // either way `slot` is what the word holds then.
        if (slot == Requested
            && m_slot.compare_exchange_strong(slot, CallerAsleep, std::memory_order_acq_rel, std::memory_order_acquire))
            slot = CallerAsleep;
        if (slot == CallerAsleep) {
            sleepWhile(m_slot, CallerAsleep);
            slot = m_slot.load(std::memory_order_acquire);
        }
    }
    // What the call threw, if it ran, is the caller's to rethrow now; the GUI
    // thread no longer touches it.
    std::exception_ptr callFailure = std::exchange(m_failure, nullptr);
    if (meanwhileFailure)
        std::rethrow_exception(meanwhileFailure);
    // Abandoned while it waited, or before: the call may or may not have run.
    if (slot == Abandoned)
        return false;
    if (callFailure)
        std::rethrow_exception(callFailure);
    return true;
}

void BlockingCall::abandon()
{
    // A caller that watches sees the change; one that sleeps is woken. Either
    // finds the slot neither Requested nor CallerAsleep and returns.
    if (m_slot.exchange(Abandoned, std::memory_order_acq_rel) == CallerAsleep)
        wakeSleeper(m_slot);
}

void BlockingCall::serve()
{
    using Clock = std::chrono::steady_clock;
    const auto servingSince = Clock::now();
    for (;;) {
        int slot = m_slot.load(std::memory_order_acquire);
        if (slot == Parked || slot == Abandoned)
            return;
        if (slot == Requested || slot == CallerAsleep) {
            try {
                m_invoke(m_target);
            } catch (...) {
                m_failure = std::current_exception();
            }
            if (m_slot.exchange(Listening, std::memory_order_acq_rel) == CallerAsleep)
                wakeSleeper(m_slot);
        }
        const int processor = currentProcessor();
        m_guiProcessor.store(processor, std::memory_order_relaxed);
        // A caller on this processor gets to run only once this thread stops,
        // so the next call is watched for only from another one.
        slot = Listening;
        if (Clock::now() - servingSince < kGuiServeLimit
            && onAnotherProcessor(processor, m_callerProcessor.load(std::memory_order_relaxed)))
            slot = watchWhile(m_slot, Listening, kGuiWatch);
        // Fails only when a call has just come in: serve it first.
        if (slot == Listening && m_slot.compare_exchange_strong(slot, Parked, std::memory_order_acq_rel))
            return;
    }
}
