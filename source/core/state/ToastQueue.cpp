#include "core/state/ToastQueue.h"

#include "core/state/BoundedJson.h"

namespace varnolt
{
nlohmann::json ToastQueue::makeToast (const char* type, const char* message)
{
    // Member by member: the JSON library's list constructor leaks what it built when memory runs
    // out halfway, and the error toast is what a failure for lack of memory shows.
    auto toast = nlohmann::json::object();
    try
    {
        toast["type"] = type;
        toast["message"] = message;
    }
    catch (...)
    {
        BoundedJson::release (toast);
        throw;
    }
    return toast;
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
