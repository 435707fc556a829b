#pragma once

#include <juce_core/juce_core.h>

namespace varnolt::test
{
/** Polls a condition that another thread makes true; fails instead of hanging. */
template <typename Condition>
bool eventually (Condition condition)
{
    for (int waited = 0; waited < 60000; waited += 10)
    {
        if (condition())
            return true;
        juce::Thread::sleep (10);
    }
    return condition();
}
} // namespace varnolt::test
