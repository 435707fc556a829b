#pragma once

#include "core/ChangeNotifier.h"
#include "core/InstanceStateTree.h"
#include "support/MessageThread.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

namespace varnolt::test
{
/** The least audio processor a state tree can be attached to: no buses, no audio. */
struct BareProcessor final : juce::AudioProcessor
{
    const juce::String getName() const override { return "bare"; }
    void prepareToPlay (double, int) override {}
    void releaseResources() override {}
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override {}
    using juce::AudioProcessor::processBlock;
    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }
    bool hasEditor() const override { return false; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}
    void getStateInformation (juce::MemoryBlock&) override {}
    void setStateInformation (const void*, int) override {}
};

/** A state tree "savedParams" with its notification channel, without the plug-in. Built and
    destroyed on the message thread, as the processor is. */
struct BareStateTree
{
    struct Parts
    {
        BareProcessor processor;
        // The tree posts its changes through the channel, so both keep one order.
        InstanceStateTree tree { processor, [this] (std::function<void()> fn) { return notifier.postToMessageThread (std::move (fn)); } };
        ChangeNotifier notifier { tree };

        Parts() { tree.treeState.state = juce::ValueTree (StateIds::savedParams); }
    };

    std::unique_ptr<Parts> parts;

    BareStateTree()
    {
        runOnMessageThread ([this] { parts = std::make_unique<Parts>(); });
    }
    ~BareStateTree() { destroy(); }

    void destroy()
    {
        runOnMessageThread ([this] { parts.reset(); });
    }

    InstanceStateTree& tree() { return parts->tree; }
    ChangeNotifier& notifier() { return parts->notifier; }
};
} // namespace varnolt::test
