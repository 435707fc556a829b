#pragma once

#include <juce_gui_extra/juce_gui_extra.h>

#include <utility>
#include <vector>

class VarnoltAudioProcessorEditor;

namespace varnolt
{
/** The page's arguments as the native functions read them: a missing argument is void, and each
    kind converts by the framework's variant rules, never checked. */
namespace PageArguments
{
juce::var value (const juce::Array<juce::var>& args, int index);
juce::String text (const juce::Array<juce::var>& args, int index);
int integer (const juce::Array<juce::var>& args, int index);
double number (const juce::Array<juce::var>& args, int index);
bool boolean (const juce::Array<juce::var>& args, int index);
} // namespace PageArguments

using NativeFunctionList = std::vector<std::pair<juce::Identifier, juce::WebBrowserComponent::NativeFunction>>;

/** The page's 28 native functions, in registration order, bound to the editor. */
NativeFunctionList makeNativeFunctions (VarnoltAudioProcessorEditor& editor);
} // namespace varnolt
