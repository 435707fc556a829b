#pragma once

#include <juce_events/juce_events.h>

namespace varnolt
{
/** A deleter for framework objects that run callbacks on the message thread (timers, async
    updaters) and so may only go there: the framework neither stops them safely from another thread
    nor waits for a callback that has started. Deletes at once on the message thread, or when there
    is no message manager (nothing runs callbacks then); otherwise posts the deletion. When the
    post is refused because the message loop is ending, or cannot be made for want of memory, the
    object is kept: a callback already on its way may still reach it. Never throws, as it runs
    inside destructors. */
struct MessageThreadDeleter
{
    template <typename T>
    void operator() (T* object) const noexcept
    {
        auto* messageManager = juce::MessageManager::getInstanceWithoutCreating();
        if (messageManager == nullptr || messageManager->isThisTheMessageThread())
        {
            delete object;
            return;
        }
        try
        {
            juce::MessageManager::callAsync ([object] { delete object; });
        }
        catch (...)
        {
            keep (object);
        }
    }

    /** Keeps an object for the life of the process, where leak checkers still see it. */
    static void keep (const void* object) noexcept;
};
} // namespace varnolt
