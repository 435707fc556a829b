#pragma once

#include <juce_events/juce_events.h>

#include <functional>
#include <memory>

namespace varnolt
{
/** Carries work from any thread to the message thread, run there one piece after another in the
    order posted.

    Notifications that arrive faster than the page can use them are throttled and merged, and the
    order holds. Notifications that send documents may run burstSize at once; past that, one runs
    per pause (the larger of minimumPauseMs and three times how long the last one took) and
    whatever is queued behind it waits with it. While they are held back, a new notification
    replaces an equal one that still waits: it reads the documents when it runs, after every
    change that the replaced one announced, so at most one of each kind waits.
    Each delivery runs a bounded number of pieces, so that the host's own messages get their turn.

    Destroying the queue drops what still waits; nothing queued runs afterwards. */
class MessageThreadQueue
{
public:
    static constexpr int minimumPauseMs = 100;
    static constexpr int burstSize = 4;

    MessageThreadQueue();
    ~MessageThreadQueue();

    MessageThreadQueue (const MessageThreadQueue&) = delete;
    MessageThreadQueue& operator= (const MessageThreadQueue&) = delete;

    /** Queues work. False when the message thread takes no more messages (the work is dropped). */
    bool post (std::function<void()> work);

    /** Queues a notification; key tells which notifications are equal. */
    bool postNotification (const juce::String& key, bool sendsDocuments, std::function<void()> work);

private:
    struct State;
    std::shared_ptr<State> state;
};
} // namespace varnolt
