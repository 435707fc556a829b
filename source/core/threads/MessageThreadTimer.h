#pragma once

#include <functional>
#include <memory>

namespace varnolt
{
/** A repeating timer whose callback runs on the message thread and which, unlike the framework's,
    may be started, stopped and destroyed on any thread: a host may destroy an instance on its own
    thread just as the message thread is about to call one of its timers. Once end() (or the
    destructor) has returned, the callback is not running on another thread and never runs again.

    Off the message thread, start and stop take effect there, in the order in which they were
    called. The framework's timer itself is deleted on the message thread. The callback is a piece
    of CallGate's: it never calls the host nor waits for another thread. */
class MessageThreadTimer
{
public:
    explicit MessageThreadTimer (std::function<void()> callback);
    ~MessageThreadTimer();

    MessageThreadTimer (const MessageThreadTimer&) = delete;
    MessageThreadTimer& operator= (const MessageThreadTimer&) = delete;

    /** Starts the timer, or restarts its countdown, with the given period. Any thread. */
    void start (int intervalMs);
    /** Stops it until the next start. Any thread. */
    void stop();
    /** Stops it for good; later starts do nothing. Any thread; waits for a callback that runs. */
    void end();

    /** Whether it runs; message thread. */
    bool isRunning() const;
    /** Its period in ms, 0 when stopped; message thread. */
    int getInterval() const;

private:
    class Ticker;
    /** Runs change on the message thread: at once when called there, else posted. */
    void onMessageThread (std::function<void (Ticker&)> change);

    std::shared_ptr<Ticker> ticker;
};
} // namespace varnolt
