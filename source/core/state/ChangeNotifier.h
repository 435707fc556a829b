#pragma once

#include "core/threads/CallGate.h"
#include "core/state/InstanceStateTree.h"
#include "core/threads/MessageThreadQueue.h"
#include "core/state/ToastQueue.h"

#include <juce_events/juce_events.h>
#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <vector>

namespace varnolt
{
/** How an instance tells the editor what changed, and the messages it keeps for the user.

    Nothing here calls the editor. A notification writes the tree's "trigger" twice, first "null",
    then the value; the editor listens to that property. Toasts wait in their queue until the editor
    takes them. Work posted from other threads reaches the message thread in the order it was
    posted, notifications included, so a change posted before a notification is made before it.

    Every member may be called from any thread but the audio thread. Once stopDelivering has
    returned, nothing posted runs any more, nor is any still running on the message thread, also
    when another thread is ending the instance. */
class ChangeNotifier
{
public:
    /** The tree it writes "trigger" into; it must outlive this object. */
    explicit ChangeNotifier (InstanceStateTree& stateTree);
    ~ChangeNotifier();

    /** Tells the editor that anything may have changed: "trigger" gets a random 64-bit number.
        Does nothing when no message manager exists. */
    void triggerChange();
    /** Tells the editor that the named part changed ("toasts", "pictures", "picturesHD",
        "projects"); the name is read as UTF-8 up to its first zero byte and may be discarded once
        the call returns. Does nothing when no message manager exists. */
    void triggerChange (const char* eventName);

    /** Queues a toast for the page without notifying. */
    void pushToast (nlohmann::json toast);
    /** Moves every queued toast out at once, oldest first, leaving the queue empty. */
    std::vector<nlohmann::json> takeToasts();
    /** How many toasts wait. */
    size_t queuedToasts() const;

    /** Runs fn on the message thread in order with everything else posted here, unless
        stopDelivering ran first. False when the message thread takes no more messages. fn is a
        piece of CallGate's: it never calls the host nor waits for another thread. */
    bool postToMessageThread (std::function<void()> fn);
    /** The same for a framework message. */
    bool postMessage (juce::ReferenceCountedObjectPtr<juce::CallbackMessage> message);

    /** From now on nothing posted runs; waits for posted work that is running on the message thread
        right now (see CallGate). The instance calls it before its parts go. */
    void stopDelivering();

private:
    /** Message thread only. */
    void writeTriggerOnMessageThread (const juce::var& value);
    /** Posts a write of "trigger"; key names what it announces (empty: anything). */
    void postTrigger (const juce::var& value, const juce::String& key);

    InstanceStateTree& stateTree;
    ToastQueue toasts;
    // Shared with every posted piece, which passes it to reach this object.
    std::shared_ptr<CallGate> gate = std::make_shared<CallGate>();
    MessageThreadQueue messageQueue;

    JUCE_DECLARE_NON_COPYABLE (ChangeNotifier)
};
} // namespace varnolt
