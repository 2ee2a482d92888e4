#include "BlockingCall.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#ifdef __linux__
#include <sched.h>
#endif
#ifdef _WIN32
#include "WinApi.h"
#endif

using namespace std::chrono_literals;

namespace {

// The processors the calling thread may run on, and a way to keep it on one
// of them until the pin is undone.
#ifdef __linux__
class ThreadPin
{
public:
    static int current() { return sched_getcpu(); }
    static std::vector<int> allowed()
    {
        std::vector<int> processors;
        cpu_set_t set;
        if (sched_getaffinity(0, sizeof set, &set) == 0) {
            for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
                if (CPU_ISSET(cpu, &set))
                    processors.push_back(cpu);
            }
        }
        return processors;
    }
    explicit ThreadPin(int processor)
    {
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(processor, &one);
        m_pinned = sched_getaffinity(0, sizeof m_saved, &m_saved) == 0 && sched_setaffinity(0, sizeof one, &one) == 0;
    }
    ~ThreadPin()
    {
        if (m_pinned)
            sched_setaffinity(0, sizeof m_saved, &m_saved);
    }
    ThreadPin(const ThreadPin&) = delete;
    ThreadPin& operator=(const ThreadPin&) = delete;
    bool pinned() const { return m_pinned; }

private:
    cpu_set_t m_saved;
    bool m_pinned = false;
};
#elif defined(_WIN32)
class ThreadPin
{
public:
    static int current() { return int(GetCurrentProcessorNumber()); }
    static std::vector<int> allowed()
    {
        std::vector<int> processors;
        DWORD_PTR process = 0;
        DWORD_PTR system = 0;
        if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system)) {
            for (int cpu = 0; cpu < int(8 * sizeof process); ++cpu) {
                if (process & (DWORD_PTR(1) << cpu))
                    processors.push_back(cpu);
            }
        }
        return processors;
    }
    explicit ThreadPin(int processor)
    {
        m_saved = SetThreadAffinityMask(GetCurrentThread(), DWORD_PTR(1) << processor);
        m_pinned = m_saved != 0;
    }
    ~ThreadPin()
    {
        if (m_pinned)
            SetThreadAffinityMask(GetCurrentThread(), m_saved);
    }
    ThreadPin(const ThreadPin&) = delete;
    ThreadPin& operator=(const ThreadPin&) = delete;
    bool pinned() const { return m_pinned; }

private:
    DWORD_PTR m_saved = 0;
    bool m_pinned = false;
};
#endif

// Where the two threads run: where the system puts them, both on one
// processor (they can then only sleep and wake each other), or each on one of
// its own.
enum class Placement
{
    System,
    OneProcessor,
    TwoProcessors
};

// How the calls come: how long the caller pauses before each, how long each
// call keeps the GUI thread, and how long the GUI thread is busy elsewhere
// (before it first serves, and now and then in between) while calls wait.
struct Pattern
{
    int calls = 0;
    std::chrono::microseconds pauseEvery{ 0 };
    int pauseSteps = 0;
    std::chrono::microseconds callTakes{ 0 };
    std::chrono::milliseconds guiBusyFirst{ 0 };
    std::chrono::milliseconds guiBusyEvery{ 0 };
};

void spin(std::chrono::microseconds duration)
{
    const auto until = std::chrono::steady_clock::now() + duration;
    while (std::chrono::steady_clock::now() < until) { }
}

// Short pauses are spun: a sleep may last a whole timer tick on Windows.
void pause(std::chrono::microseconds duration)
{
    if (duration < 1ms)
        spin(duration);
    else
        std::this_thread::sleep_for(duration);
}

} // namespace

Q_DECLARE_METATYPE(Placement)
Q_DECLARE_METATYPE(Pattern)

class tst_BlockingCall : public QObject
{
    Q_OBJECT

private slots:
    void everyCallRunsOnceInOrder_data();
    void everyCallRunsOnceInOrder();
    void theEventLoopRunsWhileCallsStream();
    void aThrowingCallThrowsInTheCaller();
    void meanwhileRunsOnTheCallerWhileTheCallRuns();
    void whatMeanwhileThrows_data();
    void whatMeanwhileThrows();
    void aCallFromTheGuiThreadRunsAtOnce();
    void abandonedCallsReturnAtOnce_data();
    void abandonedCallsReturnAtOnce();

private:
    // Placement for the rows that ask for one; skips the row when the
    // processors cannot be had.
    std::optional<int> writerProcessor(Placement placement, std::optional<ThreadPin>& guiPin);
};

void tst_BlockingCall::everyCallRunsOnceInOrder_data()
{
    QTest::addColumn<Pattern>("pattern");
    QTest::addColumn<Placement>("placement");

    Pattern shortCalls;
    shortCalls.calls = 20000;
    // Pauses from none to beyond both sides' watch times, and now and then a
    // long one: the GUI thread has gone back to its event loop by then.
    Pattern pauses;
    pauses.calls = 2000;
    pauses.pauseEvery = 10us;
    pauses.pauseSteps = 40;
    Pattern longPause;
    longPause.calls = 3;
    longPause.pauseEvery = 200ms;
    longPause.pauseSteps = 2;
    // The caller has gone to sleep by the time the GUI thread gets to its call.
    Pattern slowCalls;
    slowCalls.calls = 300;
    slowCalls.callTakes = 1ms;
    Pattern busyGui;
    busyGui.calls = 3000;
    busyGui.guiBusyFirst = 50ms;
    busyGui.guiBusyEvery = 5ms;

    const std::pair<const char*, Pattern> patterns[] = {
        { "many short calls", shortCalls },
        { "pauses around the watch times", pauses },
        { "one call after a long pause", longPause },
        { "calls that take the GUI thread a while", slowCalls },
        { "GUI thread busy before it serves", busyGui },
    };
    const std::pair<const char*, Placement> placements[] = {
        { "where the system puts them", Placement::System },
        { "one processor", Placement::OneProcessor },
        { "two processors", Placement::TwoProcessors },
    };
    for (const auto& [patternName, pattern] : patterns) {
        for (const auto& [placementName, placement] : placements)
            QTest::addRow("%s, %s", patternName, placementName) << pattern << placement;
    }
}

std::optional<int> tst_BlockingCall::writerProcessor(Placement placement, std::optional<ThreadPin>& guiPin)
{
    if (placement == Placement::System)
        return std::nullopt;
#if defined(__linux__) || defined(_WIN32)
    const std::vector<int> allowed = ThreadPin::allowed();
    const std::size_t needed = placement == Placement::OneProcessor ? 1 : 2;
    if (allowed.size() < needed)
        return std::nullopt;
    // The processor the test runs on and the next one, rather than always the
    // first two: test programs run side by side.
    const auto here = std::find(allowed.begin(), allowed.end(), ThreadPin::current());
    const std::size_t gui = here == allowed.end() ? 0 : std::size_t(here - allowed.begin());
    guiPin.emplace(allowed[gui]);
    if (!guiPin->pinned())
        return std::nullopt;
    return allowed[placement == Placement::OneProcessor ? gui : (gui + 1) % allowed.size()];
#else
    Q_UNUSED(guiPin);
    return std::nullopt;
#endif
}

// Each call runs on the GUI thread, exactly once, in the order made, and has
// run by the time run() returns; the caller is never left asleep.
void tst_BlockingCall::everyCallRunsOnceInOrder()
{
    QFETCH(Pattern, pattern);
    QFETCH(Placement, placement);

    std::optional<ThreadPin> guiPin;
    const std::optional<int> writerCpu = writerProcessor(placement, guiPin);
    if (placement != Placement::System && !writerCpu)
        QSKIP("the threads cannot be kept on the processors this row asks for");

    BlockingCall gui;
    QThread* const guiThread = QThread::currentThread();
    // Written by the calls on the GUI thread only; read by the caller after each.
    std::vector<int> ran;
    ran.reserve(std::size_t(pattern.calls));
    bool allOnGuiThread = true;
    // What the caller saw; read here once it has ended.
    int notYetRun = 0;
    bool pinned = true;
    QEventLoop loop;
    std::atomic<bool> finished{ false };

    std::thread caller([&] {
#if defined(__linux__) || defined(_WIN32)
        std::optional<ThreadPin> pin;
        if (writerCpu) {
            pin.emplace(*writerCpu);
            pinned = pin->pinned();
        }
#endif
        for (int i = 0; i < pattern.calls; ++i) {
            if (pattern.pauseSteps > 0)
                pause(pattern.pauseEvery * (i % pattern.pauseSteps));
            gui.run([&, i] {
                allOnGuiThread = allOnGuiThread && QThread::currentThread() == guiThread;
                ran.push_back(i);
                spin(pattern.callTakes);
            });
            if (ran.size() != std::size_t(i) + 1)
                ++notYetRun;
        }
        finished = true;
        gui.run([&] { loop.quit(); });
    });

    QTimer busy;
    if (pattern.guiBusyEvery.count() > 0) {
        busy.callOnTimeout([&] { spin(pattern.guiBusyEvery / 2); });
        busy.start(pattern.guiBusyEvery);
    }
    spin(pattern.guiBusyFirst);
    QTimer::singleShot(30s, &loop, &QEventLoop::quit);
    loop.exec();
    if (!finished) {
        // The caller cannot be ended from here: stop the program, not just the row.
        std::fprintf(stderr, "the caller is still waiting after %zu of %d calls\n", ran.size(), pattern.calls);
        std::fflush(stderr);
        std::abort();
    }
    caller.join();

    QVERIFY(pinned);
    QVERIFY(allOnGuiThread);
    QCOMPARE(notYetRun, 0);
    QCOMPARE(int(ran.size()), pattern.calls);
    for (int i = 0; i < pattern.calls; ++i)
        QCOMPARE(ran[std::size_t(i)], i);
}

// A job's reports come back to back for as long as it runs, and the window
// must stay usable meanwhile: the GUI thread goes on handling its other events
// between the calls.
void tst_BlockingCall::theEventLoopRunsWhileCallsStream()
{
    BlockingCall gui;
    QEventLoop loop;
    std::atomic<bool> streaming{ true };
    int ticksWhileStreaming = 0;
    QTimer ticker;
    ticker.callOnTimeout([&] {
        if (streaming)
            ++ticksWhileStreaming;
    });
    ticker.start(1ms);
    int ran = 0;
    std::thread caller([&] {
        const auto until = std::chrono::steady_clock::now() + 300ms;
        while (std::chrono::steady_clock::now() < until)
            gui.run([&] { ++ran; });
        streaming = false;
        gui.run([&] { loop.quit(); });
    });
    loop.exec();
    caller.join();

    QVERIFY(ran > 0);
    // A timer of a millisecond fires a hundred times or more in that while;
    // a GUI thread kept by the calls, once or not at all.
    QVERIFY2(ticksWhileStreaming >= 10, qPrintable(QString::number(ticksWhileStreaming)));
}

// What the call throws reaches the caller, and the calls after it run as usual.
void tst_BlockingCall::aThrowingCallThrowsInTheCaller()
{
    BlockingCall gui;
    std::vector<std::string> seen;
    QEventLoop loop;
    std::thread caller([&] {
        for (int i = 0; i < 3; ++i) {
            try {
                gui.run([&, i] {
                    if (i == 1)
                        throw std::runtime_error("the window is gone");
                    seen.push_back("ran " + std::to_string(i));
                });
            } catch (const std::runtime_error& error) {
                seen.push_back(std::string("threw ") + error.what());
            }
        }
        gui.run([&] { loop.quit(); });
    });
    loop.exec();
    caller.join();

    QCOMPARE(seen, (std::vector<std::string>{ "ran 0", "threw the window is gone", "ran 2" }));
}

// Each side waits, for a while, until it sees the other at work: neither sees
// it unless the two run at once.
void tst_BlockingCall::meanwhileRunsOnTheCallerWhileTheCallRuns()
{
    const auto waitFor = [](const std::atomic<bool>& flag) {
        const auto until = std::chrono::steady_clock::now() + 10s;
        while (!flag.load() && std::chrono::steady_clock::now() < until)
            std::this_thread::yield();
        return flag.load();
    };

    BlockingCall gui;
    QThread* const guiThread = QThread::currentThread();
    std::atomic<bool> callStarted{ false };
    std::atomic<bool> meanwhileDone{ false };
    bool callSawMeanwhile = false;
    bool meanwhileSawCall = false;
    bool meanwhileOnCaller = false;
    bool bothDoneOnReturn = false;
    bool answered = false;
    QEventLoop loop;
    std::thread caller([&] {
        const std::thread::id callerId = std::this_thread::get_id();
        bool callDone = false;
        answered = gui.run(
            [&] {
                callStarted = true;
                callSawMeanwhile = waitFor(meanwhileDone) && QThread::currentThread() == guiThread;
                callDone = true;
            },
            [&] {
                meanwhileSawCall = waitFor(callStarted);
                meanwhileOnCaller = std::this_thread::get_id() == callerId;
                meanwhileDone = true;
            });
        bothDoneOnReturn = callDone && meanwhileDone;
        gui.run([&] { loop.quit(); });
    });
    loop.exec();
    caller.join();

    QVERIFY(answered);
    QVERIFY(callSawMeanwhile);
    QVERIFY(meanwhileSawCall);
    QVERIFY(meanwhileOnCaller);
    QVERIFY(bothDoneOnReturn);
}

void tst_BlockingCall::whatMeanwhileThrows_data()
{
    QTest::addColumn<bool>("callThrows");
    QTest::addColumn<bool>("meanwhileThrows");
    QTest::addColumn<QString>("thrown");

    QTest::newRow("neither") << false << false << QString();
    QTest::newRow("the call") << true << false << QStringLiteral("call");
    QTest::newRow("meanwhile") << false << true << QStringLiteral("meanwhile");
    QTest::newRow("both") << true << true << QStringLiteral("meanwhile");
}

// What meanwhile throws reaches the caller once the call has run, in place of
// what the call threw; either way both have run, and so does the next call.
void tst_BlockingCall::whatMeanwhileThrows()
{
    QFETCH(bool, callThrows);
    QFETCH(bool, meanwhileThrows);
    QFETCH(QString, thrown);

    for (const bool fromGuiThread : { false, true }) {
        BlockingCall gui;
        std::atomic<int> ran{ 0 };
        QString caught;
        bool nextAnswered = false;
        const auto callThenNext = [&] {
            try {
                gui.run(
                    [&] {
                        ++ran;
                        if (callThrows)
                            throw std::runtime_error("call");
                    },
                    [&] {
                        ++ran;
                        if (meanwhileThrows)
                            throw std::runtime_error("meanwhile");
                    });
            } catch (const std::runtime_error& error) {
                caught = QString::fromUtf8(error.what());
            }
            // Nothing of the first call's is left to throw.
            nextAnswered = gui.run([&] { ++ran; });
        };
        if (fromGuiThread) {
            callThenNext();
        } else {
            QEventLoop loop;
            std::thread caller([&] {
                callThenNext();
                gui.run([&] { loop.quit(); });
            });
            loop.exec();
            caller.join();
        }
        QCOMPARE(caught, thrown);
        QCOMPARE(ran.load(), 3);
        QVERIFY(nextAnswered);
    }
}

// Waiting for itself would never end.
void tst_BlockingCall::aCallFromTheGuiThreadRunsAtOnce()
{
    BlockingCall gui;
    int ran = 0;
    gui.run([&] { ++ran; });
    QCOMPARE(ran, 1);
    QVERIFY_THROWS_EXCEPTION(std::logic_error, gui.run([] { throw std::logic_error("no"); }));
}

void tst_BlockingCall::abandonedCallsReturnAtOnce_data()
{
    QTest::addColumn<bool>("served");
    QTest::addColumn<std::chrono::microseconds>("waitBefore");

    // A call waits, watching or asleep, for a GUI thread that never serves it
    // again; or the GUI thread has just served calls and is listening.
    QTest::newRow("caller watching") << false << std::chrono::microseconds(0);
    QTest::newRow("caller asleep") << false << std::chrono::microseconds(50000);
    QTest::newRow("after served calls") << true << std::chrono::microseconds(50000);
}

// The process is exiting and the GUI thread serves nothing any more: a call
// that waits returns, and so does every later one, at once and without running;
// what each has to do meanwhile runs all the same.
void tst_BlockingCall::abandonedCallsReturnAtOnce()
{
    QFETCH(bool, served);
    QFETCH(std::chrono::microseconds, waitBefore);

    BlockingCall gui;
    std::atomic<int> ran{ 0 };
    std::atomic<int> returned{ 0 };
    std::atomic<int> answeredTrue{ 0 };
    std::atomic<int> meanwhileRan{ 0 };
    std::atomic<bool> go{ false };
    std::thread caller([&] {
        if (served) {
            for (int i = 0; i < 3; ++i)
                answeredTrue += gui.run([&] { ++ran; }) ? 1 : 0;
        }
        go = true;
        for (int i = 0; i < 3; ++i) {
            answeredTrue += gui.run([&] { ++ran; }, [&] { ++meanwhileRan; }) ? 1 : 0;
            ++returned;
        }
    });
    if (served)
        QTRY_VERIFY(go.load());
    while (!go.load())
        std::this_thread::yield();
    // The events that ask for the calls are never delivered from here on.
    std::this_thread::sleep_for(waitBefore);
    const int ranBefore = ran.load();
    gui.abandon();
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (returned.load() < 3 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(1ms);
    if (returned.load() < 3) {
        // The caller cannot be ended from here: stop the program, not just the row.
        std::fprintf(
            stderr, "abandon() did not wake the waiting call: %d of 3 calls returned within 5 s\n", returned.load());
        std::fflush(stderr);
        std::abort();
    }
    caller.join();

    QCOMPARE(returned.load(), 3);
    // The caller's own work is done whether or not its call runs.
    QCOMPARE(meanwhileRan.load(), 3);
    QCOMPARE(ran.load(), ranBefore);
    // Every call that ran said so, and none of the others did.
    QCOMPARE(answeredTrue.load(), ranBefore);
    QVERIFY(ranBefore >= (served ? 3 : 0));
}

QTEST_GUILESS_MAIN(tst_BlockingCall)

#include "tst_blockingcall.moc"
