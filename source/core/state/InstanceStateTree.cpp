#include "core/state/InstanceStateTree.h"

namespace varnolt
{
InstanceStateTree::InstanceStateTree (juce::AudioProcessor& processor, Poster poster, Stamp stamp)
    : ownedTreeState (new juce::AudioProcessorValueTreeState (processor, nullptr)),
      treeState (*ownedTreeState),
      post (std::move (poster)),
      stampRestored (std::move (stamp))
{
    // Its listener list is made here, once: the framework ends the process when it cannot make
    // one later.
    roomMaker.addListener (&noListener);
    roomMaker = juce::ValueTree (StateIds::savedParams);
    roomMaker = juce::ValueTree();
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
    Landing landing (*this, restored);
    landing.land (restored);
}

InstanceStateTree::Landing::Landing (InstanceStateTree& tree, const juce::ValueTree& restored) : owner (tree), lock (tree.stateTreeLock)
{
    if (restored.isValid())
    {
        // The framework lists each handle that has listeners in the tree it refers to; a handle
        // swapped to another tree unlists itself from the old one before it lists itself in the
        // new one, so a list that cannot grow leaves the live handle deaf. Listed once and
        // unlisted, the restored tree keeps room for the live handle: its swap allocates nothing.
        owner.roomMaker = restored;
        owner.roomMaker = juce::ValueTree();
    }

    // On the message thread, nothing posted runs before the restore returns.
    if (! onMessageThread())
        owner.post ([&tree] { tree.installPendingState(); });
}

void InstanceStateTree::Landing::land (juce::ValueTree restored) noexcept
{
    if (! onMessageThread())
    {
        owner.pendingRestoredState = restored;
        return;
    }
    owner.pendingRestoredState = {};
    owner.install (restored);
}

void InstanceStateTree::install (juce::ValueTree& restored) noexcept
{
    // What the owner took for itself while this tree waited (its number) is not the project's.
    if (stampRestored)
        stampRestored (restored);
    try
    {
        treeState.replaceState (restored);
    }
    catch (...)
    {
        // Only a listener can fail here, once the tree is live; the notifications that follow a
        // restore still reach it.
    }
}

void InstanceStateTree::installPendingState()
{
    const juce::ScopedLock lock (stateTreeLock);
    if (! pendingRestoredState.isValid())
        return;

    auto restored = pendingRestoredState;
    pendingRestoredState = {};
    install (restored);
}
} // namespace varnolt
