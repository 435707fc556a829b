#pragma once

#include <juce_events/juce_events.h>
#include <nlohmann/json.hpp>

#include <functional>

namespace varnolt
{
/** What the parts of an instance tell the page and the host. The processor implements it; every
    member may be called from any thread but the audio thread. */
class InstanceEvents
{
public:
    virtual ~InstanceEvents() = default;

    /** Tells the editor that anything may have changed. */
    virtual void triggerChange() = 0;
    /** Tells the editor that the named part changed ("toasts", "pictures", "picturesHD", "projects"). */
    virtual void triggerChange (const char* eventName) = 0;
    /** Queues a toast for the page without notifying. */
    virtual void pushToast (nlohmann::json toast) = 0;
    /** Tells the host that the state changed without touching a parameter. */
    virtual void notifyHostOfStateChange() = 0;
    /** Runs fn on the message thread, in order with everything else the instance posts, unless the
        instance is gone by then. False when it could not be posted. */
    virtual bool postToMessageThread (std::function<void()> fn) = 0;
};
} // namespace varnolt
