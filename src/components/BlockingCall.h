#pragma once

#include <QObject>

#include <atomic>
#include <cstring>
#include <exception>
#include <memory>
#include <type_traits>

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
        if (onGuiThread()) {
            // Waiting for itself would never end.
            call();
            return true;
        }
        using Target = std::remove_cvref_t<Call>;
        const auto invoke = [](void* target) { (*static_cast<Target*>(target))(); };
        if constexpr (sizeof(Target) <= sizeof(m_inline) && alignof(Target) <= alignof(void*)
            && std::is_trivially_copyable_v<Target>) {
            // Small enough to travel in the line the threads meet at: the GUI
            // thread then reads nothing of the caller's stack.
            std::memcpy(m_inline, static_cast<const void*>(std::addressof(call)), sizeof(Target));
            return hand(invoke, m_inline);
        } else {
            return hand(invoke, const_cast<void*>(static_cast<const void*>(std::addressof(call))));
        }
    }

protected:
    bool event(QEvent* event) override;

private:
    bool onGuiThread() const;
    bool hand(void (*invoke)(void*), void* target);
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
