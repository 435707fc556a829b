/*
 * Runs a timer that, while the web view is on screen, asks PageHealth for the next step and
 * carries it out: probe by evaluating a trivial script, reload the page, or stop. PageHealth is a
 * small state machine over the probe answers and the millisecond clock. It is shared with the
 * probe callbacks through a shared pointer, so a late answer reaches either live state or nothing.
 */
#include "editor/PageWatchdog.h"

namespace varnolt
{
PageHealth::Step PageHealth::next (juce::uint32 nowMs)
{
    if (stopped)
        return Step::stop;

    if (probeOutstanding)
    {
        // Unsigned subtraction, for example sent at 4294967000 and now at 1000 gives 1296, still
        // under the limit.
        if (nowMs - probeSentAt < unansweredLimitMs)
            return Step::wait;
        // Nothing clears stopped, so once set, every later call returns stop.
        stopped = true;
        return Step::stop;
    }

    // Differences of the wrapping millisecond counter stay right across its wrap.
    if (reloading && nowMs - reloadedAt < graceAfterReloadMs)
        return Step::wait;
    // Reached once the grace period has passed, or when no reload was pending.
    reloading = false;

    // Two failed probes in a row lead to a reload; a single success in between resets the count to
    // 0.
    if (failures >= failuresBeforeReload)
    {
        failures = 0;
        reloading = true;
        reloadedAt = nowMs;
        return Step::reload;
    }

    probeOutstanding = true;
    probeSentAt = nowMs;
    return Step::probe;
}

void PageHealth::answered (bool succeeded)
{
    // An answer with no probe outstanding is ignored, so a late reply cannot count twice.
    if (! probeOutstanding)
        return;
    probeOutstanding = false;
    failures = succeeded ? 0 : failures + 1;
}

//==============================================================================
PageWatchdog::PageWatchdog (juce::WebBrowserComponent& browserToWatch, std::function<void()> reloadPage)
    : browser (browserToWatch), reload (std::move (reloadPage))
{
    startTimer ((int) PageHealth::probeIntervalMs);
}

PageWatchdog::~PageWatchdog()
{
    stopTimer();
}

void PageWatchdog::timerCallback()
{
    // A web view that is not on screen has nothing to show and may have no helper to ask.
    if (! browser.isShowing())
        return;

    switch (health->next (juce::Time::getMillisecondCounter()))
    {
        case PageHealth::Step::probe:
            browser.evaluateJavascript ("1", [weakHealth = std::weak_ptr<PageHealth> (health)] (juce::WebBrowserComponent::EvaluationResult result) {
                if (const auto shared = weakHealth.lock())
                    shared->answered (result.getResult() != nullptr);
            });
            break;
        case PageHealth::Step::reload:
            reload();
            break;
        case PageHealth::Step::stop:
            // After stop, the timer is not restarted anywhere in this object.
            stopTimer();
            break;
        case PageHealth::Step::wait:
            break;
    }
}
} // namespace varnolt
