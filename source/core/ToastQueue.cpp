/*
 * Holds toasts for the page under toastsLock. push appends, and takeAll swaps the whole queue out,
 * so the queue empties in one locked step and the toasts are handled after the lock is released.
 */
#include "core/ToastQueue.h"

namespace varnolt
{
nlohmann::json ToastQueue::makeToast (const char* type, const char* message)
{
    return { { "type", type }, { "message", message } };
}

void ToastQueue::push (nlohmann::json toast)
{
    const juce::ScopedLock lock (toastsLock);
    toasts.push_back (std::move (toast));
}

std::vector<nlohmann::json> ToastQueue::takeAll()
{
    std::vector<nlohmann::json> taken;
    {
        const juce::ScopedLock lock (toastsLock);
        taken.swap (toasts);
    }
    return taken;
}

size_t ToastQueue::size() const
{
    const juce::ScopedLock lock (toastsLock);
    return toasts.size();
}
} // namespace varnolt
