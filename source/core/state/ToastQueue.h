#pragma once

#include <juce_core/juce_core.h>
#include <nlohmann/json.hpp>
#include <vector>

namespace varnolt
{
/** Messages for the user that wait until the editor takes them, oldest first. */
class ToastQueue
{
public:
    static nlohmann::json makeToast (const char* type, const char* message);

    /** Appends one toast; never notifies. */
    void push (nlohmann::json toast);

    /** Moves the whole queue out at once, leaving it empty. */
    std::vector<nlohmann::json> takeAll();

    size_t size() const;

private:
    std::vector<nlohmann::json> toasts;
    juce::CriticalSection toastsLock;
};
} // namespace varnolt
