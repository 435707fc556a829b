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

/** The function as the page may call it: nothing it throws (memory that ran out, say) reaches
    the framework, which would take the host down; the page's call is answered false, once, the
    page is told that something went wrong and is sent everything again, so that it shows what is
    really there. A call during which an event to the page was lost counts as failed, also when
    the function swallows what its reply throws: a reply refused during the call leaves the call
    to this guard. A reply that comes after the call (the cloud edits) is the function's own. */
juce::WebBrowserComponent::NativeFunction guardNativeFunction (juce::WebBrowserComponent::NativeFunction function,
                                                               VarnoltAudioProcessorEditor& editor);

/** The page's 28 native functions, each guarded, in registration order, bound to the editor. */
NativeFunctionList makeNativeFunctions (VarnoltAudioProcessorEditor& editor);
} // namespace varnolt
