#pragma once

#include <juce_events/juce_events.h>

#include <vector>

namespace varnolt::test
{
/** Records every change listener added to or removed from a juce::ChangeBroadcaster while an
    instance lives, with whether the calling thread held the message thread (the framework's
    broadcaster assumes it, and asserts so only in debug builds). The suites are linked so that
    the two calls pass through here. */
class ChangeListenerCalls
{
public:
    struct Call
    {
        const juce::ChangeBroadcaster* broadcaster = nullptr;
        const juce::ChangeListener* listener = nullptr;
        bool added = false;
        bool onMessageThread = false;
    };

    ChangeListenerCalls();
    ~ChangeListenerCalls();

    ChangeListenerCalls (const ChangeListenerCalls&) = delete;
    ChangeListenerCalls& operator= (const ChangeListenerCalls&) = delete;

    std::vector<Call> calls() const;
};
} // namespace varnolt::test
