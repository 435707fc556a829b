#include "editor/VarnoltAudioProcessorEditor.h"

#include "core/VarnoltAudioProcessor.h"

VarnoltAudioProcessorEditor::VarnoltAudioProcessorEditor (VarnoltAudioProcessor& owner)
    : AudioProcessorEditor (owner), processorRef (owner)
{
    setSize (1000, 684);
    setResizable (true, true);
    setResizeLimits (600, 500, std::numeric_limits<int>::max(), std::numeric_limits<int>::max());
}

VarnoltAudioProcessorEditor::~VarnoltAudioProcessorEditor() = default;

void VarnoltAudioProcessorEditor::paint (juce::Graphics& g)
{
    g.fillAll (getLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId));
}

void VarnoltAudioProcessorEditor::resized() {}
