#pragma once

#include <juce_core/juce_core.h>

class VarnoltAudioProcessor;

namespace varnolt
{
/** A pool job of the service client that works on its processor.

    The processor's destructor tells the running jobs of both pools to stop and waits for them, but
    only for a while: a job still blocked in a network request after that must not touch the
    processor again. So every job asks processorGone() after each blocking step, before it uses the
    processor. */
class ProcessorJob : public juce::ThreadPoolJob
{
public:
    ProcessorJob (VarnoltAudioProcessor& owner, const juce::String& name)
        : juce::ThreadPoolJob (name), processor (owner) {}

protected:
    /** The processor is being destroyed: leave it alone. */
    bool processorGone() { return shouldExit(); }

    VarnoltAudioProcessor& processor;
};
} // namespace varnolt
