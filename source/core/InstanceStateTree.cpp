#include "core/InstanceStateTree.h"

namespace varnolt
{
InstanceStateTree::InstanceStateTree (juce::AudioProcessor& processor, Poster poster, Stamp stamp)
    : ownedTreeState (new juce::AudioProcessorValueTreeState (processor, nullptr)),
      treeState (*ownedTreeState),
      post (std::move (poster)),
      stampRestored (std::move (stamp))
{
}

bool InstanceStateTree::isLiveTree (const juce::ValueTree& tree) const
{
    if (onMessageThread())
        return tree == treeState.state;

    // The message thread swaps the live tree under this lock when it installs a restored one.
    const juce::ScopedLock lock (stateTreeLock);
    return tree == treeState.state || (pendingRestoredState.isValid() && tree == pendingRestoredState);
}

bool InstanceStateTree::onMessageThread()
{
    return juce::MessageManager::existsAndIsCurrentThread();
}

void InstanceStateTree::change (juce::ValueTree tree, std::function<void (juce::ValueTree&)> edit)
{
    if (isLiveTree (tree))
        changeLive (std::move (edit));
    else
        edit (tree);
}

void InstanceStateTree::changeLive (std::function<void (juce::ValueTree&)> edit)
{
    if (onMessageThread())
    {
        // Listeners (the editor) run inside the write, so they see the lock held as readers do.
        const juce::ScopedLock lock (stateTreeLock);
        edit (treeState.state);
        return;
    }

    // Off the message thread the live handle itself may be swapped by a restore: not even read here.
    post ([this, edit = std::move (edit)] {
        const juce::ScopedLock lock (stateTreeLock);
        edit (treeState.state);
    });
}

void InstanceStateTree::setProperty (const juce::Identifier& name, const juce::var& value)
{
    changeLive ([name, value] (juce::ValueTree& tree) { tree.setProperty (name, value, nullptr); });
}

const juce::ValueTree& InstanceStateTree::visibleTreeLocked() const
{
    if (! onMessageThread() && pendingRestoredState.isValid())
        return pendingRestoredState;
    return treeState.state;
}

juce::var InstanceStateTree::getProperty (const juce::Identifier& name, const juce::var& defaultValue) const
{
    if (onMessageThread())
        return treeState.state.getProperty (name, defaultValue);

    const juce::ScopedLock lock (stateTreeLock);
    return visibleTreeLocked().getProperty (name, defaultValue);
}

juce::ValueTree InstanceStateTree::copyState()
{
    if (onMessageThread())
    {
        installPendingState();
        return treeState.copyState();
    }

    const juce::ScopedLock lock (stateTreeLock);
    return visibleTreeLocked().createCopy();
}

void InstanceStateTree::restore (juce::ValueTree restored)
{
    if (onMessageThread())
    {
        const juce::ScopedLock lock (stateTreeLock);
        pendingRestoredState = {};
        if (stampRestored)
            stampRestored (restored);
        treeState.replaceState (restored);
        return;
    }

    {
        const juce::ScopedLock lock (stateTreeLock);
        pendingRestoredState = restored;
    }
    post ([this] { installPendingState(); });
}

void InstanceStateTree::installPendingState()
{
    const juce::ScopedLock lock (stateTreeLock);
    if (! pendingRestoredState.isValid())
        return;

    // What the owner took for itself while this tree waited (its number) is not the project's.
    auto restored = pendingRestoredState;
    pendingRestoredState = {};
    if (stampRestored)
        stampRestored (restored);
    treeState.replaceState (restored);
}
} // namespace varnolt
