#pragma once

#include <juce_gui_extra/juce_gui_extra.h>

#include <functional>
#include <memory>

namespace varnolt
{
/** When to probe the page and when to load it again, from the probes' answers alone. When
    WebKitGTK's page process dies, the web view keeps its last picture and ignores the user, and
    every script it is given fails; a fresh load starts a new page process. */
class PageHealth
{
public:
    enum class Step
    {
        wait,
        probe,
        reload,
        stop
    };

    static constexpr juce::uint32 probeIntervalMs = 2000;
    static constexpr int failuresBeforeReload = 2;
    /** A new page process and the page need this long before they answer again. */
    static constexpr juce::uint32 graceAfterReloadMs = 8000;
    /** A probe unanswered this long means the web view's own helper is gone or hung: probing
        then stops, since each probe is one more write to its pipe. */
    static constexpr juce::uint32 unansweredLimitMs = 20000;

    /** What to do now; a probe or reload is taken as done when it is returned. */
    Step next (juce::uint32 nowMs);
    void answered (bool succeeded);

private:
    bool probeOutstanding = false, reloading = false, stopped = false;
    int failures = 0;
    juce::uint32 probeSentAt = 0, reloadedAt = 0;
};

/** Keeps the editor's page alive: probes the web view every few seconds while it shows and loads
    the page again when its page process has died. */
class PageWatchdog : private juce::Timer
{
public:
    PageWatchdog (juce::WebBrowserComponent& browserToWatch, std::function<void()> reloadPage);
    ~PageWatchdog() override;

private:
    void timerCallback() override;

    juce::WebBrowserComponent& browser;
    std::function<void()> reload;
    // Shared with the probes' answers, which can arrive after this object is gone.
    std::shared_ptr<PageHealth> health = std::make_shared<PageHealth>();
};
} // namespace varnolt
