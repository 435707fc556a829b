#pragma once

#include <deque>
#include <functional>

namespace varnolt
{
/** Work that takes turns: one piece at a time, in the order asked, each starting only once the one
    before it has said that it finished, so that it sees what that one changed. A piece may finish
    inside its own start or later. A start that throws has ended its turn (what it owes its own
    caller is its own business): the next piece starts all the same, and nothing it threw leaves
    the queue. Not thread-safe: one thread (the message thread) uses it. */
class TurnQueue
{
public:
    using Start = std::function<void()>;

    /** Starts the piece now when no piece has its turn, else after the ones asked before it.
        Throws only when the piece cannot be queued (memory ran out), and then nothing was queued. */
    void ask (Start start);
    /** The piece whose turn it is has finished: the next one starts. */
    void finished();

private:
    void startWaiting();

    std::deque<Start> waiting;
    bool running = false;
    bool starting = false;
};
} // namespace varnolt
