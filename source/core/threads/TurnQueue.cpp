#include "core/threads/TurnQueue.h"

#include <juce_core/juce_core.h>

namespace varnolt
{
void TurnQueue::ask (Start start)
{
    waiting.push_back (std::move (start));
    startWaiting();
}

void TurnQueue::finished()
{
    jassert (running);
    running = false;
    startWaiting();
}

void TurnQueue::startWaiting()
{
    // A piece that finishes inside its start lands here again: the loop below goes on with the
    // next one, rather than a start nested in the last.
    if (starting)
        return;

    const juce::ScopedValueSetter<bool> startingNow (starting, true);
    while (! running && ! waiting.empty())
    {
        auto start = std::move (waiting.front());
        waiting.pop_front();
        running = true;
        try
        {
            start();
        }
        catch (...)
        {
            // Left running, the queue would hold every later piece for good.
            running = false;
        }
    }
}
} // namespace varnolt
