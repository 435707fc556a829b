#pragma once

#include "core/state/InstanceEvents.h"
#include "core/state/InstanceStateTree.h"
#include "core/state/UserSettings.h"

#include <juce_core/juce_core.h>

namespace varnolt
{
/** One instance's picture folder: its name, kept in the state tree once made, and the picture
    files in it. Takes no document lock; the store calls it only without that lock held. */
class InstancePictureFolder
{
public:
    InstancePictureFolder (UserSettingsFile& settings, InstanceStateTree& state, InstanceEvents& events);

    /** The name of this instance's picture folder; made once, and kept in the state, when persist
        is true and the instance has none yet. Any thread but the audio thread. */
    juce::String getLocalFolderName (bool persist);
    /** The path of this instance's picture folder (the root setting + "/" + the folder name). Any
        thread but the audio thread. */
    juce::String getLocalSaveFolder (bool persist);

    /** Writes the received bytes of a picture into the folder when local saving is on; a failure
        queues the error toast and tells the page. */
    void writeReceivedPicture (const juce::String& id, const juce::MemoryBlock& bytes);
    /** Turns the picture's files by an EXIF orientation when local saving is on. Message thread. */
    void rotatePictureFiles (const juce::String& id, int orientation);
    /** Deletes the picture's files, and the folder once empty, when local saving is on. Message
        thread. */
    void deletePictureFiles (const juce::String& id);

    /** The picture folder when it exists on disk, else none; persist as for getLocalSaveFolder. */
    juce::File existingFolder (bool persist);
    /** The picture folder of the given name when local saving has a folder and it exists on
        disk, else none. */
    juce::File existingFolderNamed (const juce::String& folderName);

private:
    bool isSettingOn (const juce::String& key);
    juce::String readSetting (const juce::String& key, const juce::String& defaultValue);
    bool pictureFilesEnabled();

    UserSettingsFile& settings;
    InstanceStateTree& state;
    InstanceEvents& events;
    // A name made off the message thread whose posted write into the tree has not landed yet;
    // guarded by the tree's stateTreeLock.
    juce::String pendingLocalFolderName;

    JUCE_DECLARE_NON_COPYABLE (InstancePictureFolder)
};
} // namespace varnolt
