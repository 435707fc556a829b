#pragma once

#include <juce_events/juce_events.h>

namespace varnolt
{
/** A deleter for framework objects that run callbacks on the message thread (timers, async
    updaters) and so may only go there: the framework neither stops them safely from another thread
    nor waits for a callback that has started. Deletes at once on the message thread, or when there
    is no message manager (nothing runs callbacks then); otherwise posts the deletion. When the
    post is refused because the message loop is ending, the object is kept: a callback already on
    its way may still reach it. */
struct MessageThreadDeleter
{
    template <typename T>
    void operator() (T* object) const
    {
        auto* messageManager = juce::MessageManager::getInstanceWithoutCreating();
        if (messageManager == nullptr || messageManager->isThisTheMessageThread())
        {
            delete object;
            return;
        }
        juce::MessageManager::callAsync ([object] { delete object; });
    }
};
} // namespace varnolt
