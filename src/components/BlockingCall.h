#pragma once

#include <QObject>

#include <atomic>
#include <cstring>
#include <exception>
#include <memory>
#include <type_traits>
#include <utility>

// A blocking call from a worker thread into the thread this object belongs to,
// the GUI thread: run() hands a callable over and returns once the GUI thread
// has run it. The GUI thread serves such calls from its event loop, so it
// must keep running one (or a modal dialog's) for run() to return. Whatever
// the caller wrote before run() is visible to the callable, and whatever the
// callable wrote is visible to the caller once run() returns.
//
// One calling thread at a time. A call made on the GUI thread itself runs at
// once. An exception that leaves the callable is caught on the GUI thread and
// rethrown by run() in the caller. Destroy the object only while no call runs.
class BlockingCall final : public QObject
{
    Q_DISABLE_COPY_MOVE(BlockingCall)

public:
    explicit BlockingCall(QObject* parent = nullptr);
    ~BlockingCall() override;

    // Ends the hand-over for good, when the GUI thread is about to stop
    // serving (the display has gone and the process is exiting): a call that
    // waits returns at once, and every later call returns at once without
    // running. Call on the GUI thread, outside any call.
    void abandon();

    // Runs `call()` on the GUI thread and returns once it has run there, true.
    // After abandon() it returns at once, false, and `call` does not run.
    template <typename Call> bool run(Call&& call)
    {
        return run(std::forward<Call>(call), [] {});
    }

    // The same, and runs `meanwhile()` on the calling thread while the GUI
    // thread runs `call`: work of the caller's own that need not wait for the
    // call, such as closing a file it is done with. The two run at once, so
    // they must not touch the same data. `meanwhile` runs even when `call`
    // does not; what it throws is rethrown once `call` has run, in place of
    // what `call` threw.
    template <typename Call, typename Meanwhile> bool run(Call&& call, Meanwhile&& meanwhile)
    {
        if (onGuiThread()) {
            // Waiting for itself would never end: one runs after the other.
            std::exception_ptr failure;
            try {
                call();
            } catch (...) {
                failure = std::current_exception();
            }
            meanwhile();
            if (failure)
                std::rethrow_exception(failure);
            return true;
        }
        using Target = std::remove_cvref_t<Call>;
        const auto invoke = [](void* target) { (*static_cast<Target*>(target))(); };
        bool handed = false;
        if constexpr (sizeof(Target) <= sizeof(m_inline) && alignof(Target) <= alignof(void*)
            && std::is_trivially_copyable_v<Target>) {
            // Small enough to travel in the line the threads meet at: the GUI
            // thread then reads nothing of the caller's stack.
            std::memcpy(m_inline, static_cast<const void*>(std::addressof(call)), sizeof(Target));
            handed = hand(invoke, m_inline);
        } else {
            handed = hand(invoke, const_cast<void*>(static_cast<const void*>(std::addressof(call))));
        }
        std::exception_ptr failure;
        try {
            meanwhile();
        } catch (...) {
            failure = std::current_exception();
        }
        return finish(handed, std::move(failure));
    }

protected:
    bool event(QEvent* event) override;

private:
    bool onGuiThread() const;
    // Hands the call over; false when abandoned, and the call is not to run.
    bool hand(void (*invoke)(void*), void* target);
    // Waits for a call handed over, then rethrows `meanwhileFailure` or else
    // what the call threw; returns whether it ran.
    bool finish(bool handed, std::exception_ptr meanwhileFailure);
    // On the GUI thread: runs the pending call, and the calls that follow it
    // closely, then goes back to the event loop.
    void serve();

    // Parked: the GUI thread is in its event loop, and a call must wake it with
    // an event. Listening: it has just run a call and is awake, watching for the
    // next one for a short while. Requested: a call waits to be run;
    // CallerAsleep: the caller sleeps until it has, and the GUI thread must wake it.
    // Abandoned: nothing serves calls any more; for good.
    enum Slot : int
    {
        Parked,
        Listening,
        Requested,
        CallerAsleep,
        Abandoned
    };
    // The word the threads meet at shares one cache line with the call it
    // carries, so that a call crosses between processors in one transfer of
    // that line and its answer in another.
    alignas(64) std::atomic<int> m_slot{ Parked };
    // Where each side last ran: watching for a thread that shares one's
    // processor only keeps it from running.
    std::atomic<int> m_callerProcessor{ -1 };
    std::atomic<int> m_guiProcessor{ -1 };
    void (*m_invoke)(void*) = nullptr;
    void* m_target = nullptr;
    // What the call threw, for run() to rethrow.
    std::exception_ptr m_failure;
    // A copy of a small callable, such as a method and its object.
    alignas(void*) unsigned char m_inline[3 * sizeof(void*)];
};
