/*
 * Tells the editor about changes by writing the tree's trigger property on the message thread:
 * directly when already there, otherwise through messageQueue. Every posted piece runs through the
 * shared CallGate, and stopDelivering closes it, so work still queued afterwards runs nothing.
 * Toasts wait in their own queue until taken.
 */
#include "core/state/ChangeNotifier.h"

namespace varnolt
{
ChangeNotifier::ChangeNotifier (InstanceStateTree& tree) : stateTree (tree) {}

ChangeNotifier::~ChangeNotifier()
{
    stopDelivering();
}

void ChangeNotifier::stopDelivering()
{
    gate->close();
}

bool ChangeNotifier::postToMessageThread (std::function<void()> fn)
{
    return messageQueue.post ([gate = gate, fn = std::move (fn)] { gate->pass (fn); });
}

bool ChangeNotifier::postMessage (juce::ReferenceCountedObjectPtr<juce::CallbackMessage> message)
{
    return postToMessageThread ([message] { message->messageCallback(); });
}

void ChangeNotifier::postTrigger (const juce::var& value, const juce::String& key)
{
    // Toasts are small; everything else makes the editor send whole documents.
    const bool sendsDocuments = key != "toasts";
    messageQueue.postNotification (key, sendsDocuments, [this, gate = gate, value] {
        gate->pass ([this, &value] { writeTriggerOnMessageThread (value); });
    });
}

void ChangeNotifier::writeTriggerOnMessageThread (const juce::var& value)
{
    JUCE_ASSERT_MESSAGE_THREAD
    stateTree.setProperty (StateIds::trigger, "null");
    stateTree.setProperty (StateIds::trigger, value);
}

void ChangeNotifier::triggerChange (const char* eventName)
{
    // Without a message manager nothing could deliver the write, so the call is dropped.
    if (juce::MessageManager::getInstanceWithoutCreating() == nullptr)
        return;

    const auto name = juce::String::fromUTF8 (eventName);
    if (juce::MessageManager::existsAndIsCurrentThread())
        writeTriggerOnMessageThread (name);
    else
        postTrigger (name, name);
}

void ChangeNotifier::triggerChange()
{
    if (juce::MessageManager::getInstanceWithoutCreating() == nullptr)
        return;

    auto& random = juce::Random::getSystemRandom();
    // Two 32-bit draws fill the halves: high 0x00000001 and low 0x00000002 give
    // 0x0000000100000002, so two calls almost never write the same number.
    const auto high = (juce::uint64) (juce::uint32) random.nextInt();
    const auto low = (juce::uint64) (juce::uint32) random.nextInt();
    const auto value = (juce::int64) ((high << 32) | low);

    if (juce::MessageManager::existsAndIsCurrentThread())
        writeTriggerOnMessageThread (value);
    else
        postTrigger (value, {}); // any value: one waiting refresh stands for the next
}

void ChangeNotifier::pushToast (nlohmann::json toast)
{
    toasts.push (std::move (toast));
}

std::vector<nlohmann::json> ChangeNotifier::takeToasts()
{
    return toasts.takeAll();
}

size_t ChangeNotifier::queuedToasts() const
{
    return toasts.size();
}
} // namespace varnolt
