#pragma once

#include "core/threads/MessageThreadDeleter.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <functional>
#include <memory>

namespace varnolt
{
namespace StateIds
{
inline const juce::Identifier savedParams { "savedParams" };
inline const juce::Identifier mode { "mode" };
inline const juce::Identifier uniqueId { "uniqueId" };
inline const juce::Identifier localTrackTitle { "localTrackTitle" };
inline const juce::Identifier localFolderName { "localFolderName" };
inline const juce::Identifier selectedUserAccountId { "selectedUserAccountId" };
inline const juce::Identifier selectedProjectId { "selectedProjectId" };
inline const juce::Identifier selectedProjectTitle { "selectedProjectTitle" };
inline const juce::Identifier selectedVersionId { "selectedVersionId" };
inline const juce::Identifier selectedVersionTitle { "selectedVersionTitle" };
inline const juce::Identifier selectedTrackId { "selectedTrackId" };
inline const juce::Identifier selectedTrackTitle { "selectedTrackTitle" };
inline const juce::Identifier userAccountId { "userAccountId" };
inline const juce::Identifier userId { "userId" };
inline const juce::Identifier userEmail { "userEmail" };
inline const juce::Identifier width { "width" };
inline const juce::Identifier height { "height" };
inline const juce::Identifier imageIndex { "imageIndex" };
inline const juce::Identifier pictures { "pictures" };
inline const juce::Identifier positions { "positions" };
inline const juce::Identifier metadata { "metadata" };
inline const juce::Identifier pluginVersion { "pluginVersion" };
inline const juce::Identifier dummy { "dummy" };
inline const juce::Identifier trigger { "trigger" };
} // namespace StateIds

/** The instance state tree "savedParams" and the rules by which threads change and read it.

    The live tree changes on the message thread only; other threads post their changes, which the
    message thread makes in the order they were posted. Readers off the message thread hold
    stateTreeLock, and a restored tree waiting in pendingRestoredState counts as the live tree for
    them until the message thread installs it. */
class InstanceStateTree
{
    // The framework's state runs a timer on the message thread, which nothing may stop from
    // another thread while its callback may run: when the owner goes elsewhere, it goes there.
    std::unique_ptr<juce::AudioProcessorValueTreeState, MessageThreadDeleter> ownedTreeState;

public:
    /** Runs a function on the message thread unless the owner is gone by then; false when the
        message could not be posted. */
    using Poster = std::function<bool (std::function<void()>)>;

    /** Writes into a restored tree, as it becomes the live one, what the owner holds for itself
        whatever the project says (its number); it must not throw. */
    using Stamp = std::function<void (juce::ValueTree&)>;

    InstanceStateTree (juce::AudioProcessor& processor, Poster poster, Stamp stampRestored = {});

    /** The live tree; message thread only (and the owner's constructor). */
    juce::ValueTree& live() { return treeState.state; }

    /** Changes the given tree: a copy or, on the message thread, the live tree at once; the live
        tree from another thread by posting, in which case the change lands on whatever tree is
        live when the message runs. */
    void change (juce::ValueTree tree, std::function<void (juce::ValueTree&)> edit);
    void changeLive (std::function<void (juce::ValueTree&)> edit);
    void setProperty (const juce::Identifier& name, const juce::var& value);

    /** Reads a property of the live tree by the rules above; defaultValue only when absent. */
    juce::var getProperty (const juce::Identifier& name, const juce::var& defaultValue = {}) const;

    /** A deep copy of the live tree; installs a waiting restored tree first on the message thread. */
    juce::ValueTree copyState();

    /** Makes a restored tree the live tree: at once on the message thread, else parked in
        pendingRestoredState and its installation posted. */
    void restore (juce::ValueTree restored);

    /** A restore in two steps, for one that must never be left half done: what can fail (the
        posted installation) comes first, with the construction, and land() then changes the
        tree. From construction to destruction the thread holds stateTreeLock, so the posted
        installation cannot run before the tree has landed; in between, the thread must not wait
        for the message thread. Destroyed without landing, nothing changes. */
    class Landing
    {
    public:
        /** Readies the restored tree (invalid when none lands) for its swap and, off the message
            thread, posts its installation; throws when memory runs out. */
        Landing (InstanceStateTree& tree, const juce::ValueTree& restored);

        /** Makes the restored tree the live tree: parked for the posted installation off the
            message thread, at once on it. */
        void land (juce::ValueTree restored) noexcept;

    private:
        InstanceStateTree& owner;
        const juce::ScopedLock lock;

        JUCE_DECLARE_NON_COPYABLE (Landing)
    };

    /** Runs a read-then-write under stateTreeLock; off the message thread the tree passed is the
        one that counts as live (a waiting restored tree included), and must only be read. */
    template <typename Fn>
    auto withLockedTree (Fn&& fn) const
    {
        const juce::ScopedLock lock (stateTreeLock);
        return fn (visibleTreeLocked());
    }

    juce::AudioProcessorValueTreeState& treeState;
    juce::CriticalSection stateTreeLock;
    juce::ValueTree pendingRestoredState;

private:
    const juce::ValueTree& visibleTreeLocked() const;
    bool isLiveTree (const juce::ValueTree& tree) const;
    void installPendingState();
    /** Message thread, under stateTreeLock. */
    void install (juce::ValueTree& restored) noexcept;
    static bool onMessageThread();

    Poster post;
    Stamp stampRestored;

    // A handle with a listener that readies a restored tree for its swap (see Landing); under
    // stateTreeLock.
    struct NoListener final : juce::ValueTree::Listener
    {
    };
    NoListener noListener;
    juce::ValueTree roomMaker;
};
} // namespace varnolt
