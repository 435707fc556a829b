#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

class VarnoltAudioProcessor;

/** The plug-in window. */
class VarnoltAudioProcessorEditor : public juce::AudioProcessorEditor
{
public:
    explicit VarnoltAudioProcessorEditor (VarnoltAudioProcessor& processor);
    ~VarnoltAudioProcessorEditor() override;

    void paint (juce::Graphics& g) override;
    void resized() override;

private:
    VarnoltAudioProcessor& processorRef;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VarnoltAudioProcessorEditor)
};
