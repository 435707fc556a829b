/*
 * Decides where an instance's pictures are written on disk, and keeps those files in step with
 * changes to the pictures. A folder path joins the root folder from the user settings with a
 * per-instance folder name kept in the state tree; the name is made on first use. Writing needs
 * the local-save setting on. Rotating and deleting also need a root folder set. Failures to write
 * or rotate are shown as error toasts through the instance events.
 */
#include "core/pictures/InstancePictureFolder.h"

#include "core/system/CloseOnExecFiles.h"
#include "core/images/ImageUtilities.h"
#include "core/pictures/LocalPictureFolder.h"
#include "core/images/PictureCoding.h"
#include "core/pictures/PictureFiles.h"
#include "core/state/ToastQueue.h"

namespace varnolt
{
namespace
{
const char* const localSaveKey = "localSave";
const char* const localSaveFolderKey = "localSaveFolder";
} // namespace

InstancePictureFolder::InstancePictureFolder (UserSettingsFile& settingsToUse, InstanceStateTree& stateToUse, InstanceEvents& eventsToUse)
    : settings (settingsToUse), state (stateToUse), events (eventsToUse)
{
}

juce::String InstancePictureFolder::readSetting (const juce::String& key, const juce::String& defaultValue)
{
    return settings.readValue (key, defaultValue);
}

bool InstancePictureFolder::isSettingOn (const juce::String& key)
{
    // A setting that was never written counts as on, because the default passed is "1".
    return readSetting (key, "1") == "1";
}

bool InstancePictureFolder::pictureFilesEnabled()
{
    // Needs the local-save switch on and a non-empty root; the root is read without storing a
    // default.
    return isSettingOn (localSaveKey) && readSetting (localSaveFolderKey, {}).isNotEmpty();
}

//==============================================================================
juce::String InstancePictureFolder::getLocalFolderName (bool persist)
{
    // Held throughout, so that concurrent first pictures agree on one name.
    const juce::ScopedLock lock (state.stateTreeLock);

    // A name chosen off the message thread is returned until the state tree has taken it, so
    // callers in between get the same name.
    if (pendingLocalFolderName.isNotEmpty())
        return pendingLocalFolderName;

    auto name = state.getProperty (StateIds::localFolderName).toString();
    // With persist false, a missing name stays empty and none is made.
    if (name.isNotEmpty() || ! persist)
        return name;

    const auto title = state.getProperty (StateIds::localTrackTitle, "Track").toString();
    // The name combines the current time, the track title ("Track" when unset) and a short id from
    // a fresh UUID.
    name = LocalPictureFolder::makeFolderName (juce::Time::getCurrentTime(), title, makeShortIdFromUuid (juce::Uuid()));

    // On the message thread the property is set at once; elsewhere the change is queued through
    // changeLive and the name is held in pendingLocalFolderName until it lands.
    if (juce::MessageManager::existsAndIsCurrentThread())
    {
        state.setProperty (StateIds::localFolderName, name);
        return name;
    }

    pendingLocalFolderName = name;
    state.changeLive ([this, name] (juce::ValueTree& tree) {
        tree.setProperty (StateIds::localFolderName, name, nullptr);
        // Cleared only while it still holds this name.
        if (pendingLocalFolderName == name)
            pendingLocalFolderName = {};
    });
    return name;
}

juce::String InstancePictureFolder::getLocalSaveFolder (bool persist)
{
    // Under the settings file's lock: a reopen of the file on the message thread may replace it.
    const auto root = settings.readOrStoreWhenEmpty (localSaveFolderKey, UserSettings::defaultLocalSaveFolder());
    // Unlike pictureFilesEnabled, this stores the default root when none is set.
    return LocalPictureFolder::folderPath (root, getLocalFolderName (persist));
}

juce::File InstancePictureFolder::existingFolder (bool persist)
{
    const auto folder = LocalPictureFolder::asFolder (getLocalSaveFolder (persist));
    // A path that is not an existing directory gives the default File, which callers test for.
    return folder.isDirectory() ? folder : juce::File();
}

juce::File InstancePictureFolder::existingFolderNamed (const juce::String& folderName)
{
    // Neither stores a default root nor makes a folder name, so state and settings stay unchanged.
    const auto root = readSetting (localSaveFolderKey, {});
    if (root.isEmpty())
        return {};
    const auto folder = LocalPictureFolder::asFolder (LocalPictureFolder::folderPath (root, folderName));
    return folder.isDirectory() ? folder : juce::File();
}

//==============================================================================
void InstancePictureFolder::writeReceivedPicture (const juce::String& id, const juce::MemoryBlock& bytes)
{
    if (! isSettingOn (localSaveKey))
        return;

    bool written = false;
    try
    {
        // getLocalSaveFolder(true) may store the default root and make the instance's folder name
        // here.
        const auto folder = LocalPictureFolder::asFolder (getLocalSaveFolder (true));
        const auto title = state.getProperty (StateIds::localTrackTitle, "Track").toString();
        const auto name = LocalPictureFolder::makePictureFileName (juce::Time::getCurrentTime(), title, id,
                                                                   PictureCoding::fileExtensionFor (bytes.getData(), bytes.getSize()));
        const auto file = folder.getChildFile (name);

        // The file is written only when its parent is exactly the instance's folder, so a name
        // that would lead elsewhere is not written.
        if (folder != juce::File() && file.getParentDirectory() == folder)
        {
            folder.createDirectory();
            written = CloseOnExecFiles::replace (file, bytes.getData(), bytes.getSize());
        }
    }
    catch (const std::exception&)
    {
        // Any exception, running out of memory included, ends in the error toast instead of
        // leaving this call.
        written = false;
    }

    if (! written)
    {
        events.pushToast (ToastQueue::makeToast ("error", "An error occured while saving the picture locally"));
        events.triggerChange ("toasts");
    }
}

void InstancePictureFolder::rotatePictureFiles (const juce::String& id, int orientation)
{
    // Ids that canSearchFilesOf refuses are left alone.
    if (! pictureFilesEnabled() || ! LocalPictureFolder::canSearchFilesOf (id))
        return;

    const auto reportFailure = [this] {
        events.pushToast (ToastQueue::makeToast ("error", "An error occured while rotating the local picture file"));
        events.triggerChange ("toasts");
    };

    try
    {
        // A folder that does not exist yet means there are no files to turn.
        const auto folder = existingFolder (true);
        if (folder == juce::File())
            return;

        // Each failed file raises its own toast, and the remaining files are still turned.
        for (const auto& file : LocalPictureFolder::findPictureFiles (folder, id))
            if (PictureFiles::rotate (file, orientation) == PictureFiles::Rotation::failed)
                reportFailure();
    }
    catch (const std::exception& e)
    {
        juce::Logger::outputDebugString ("Error rotating local picture file: " + juce::String (e.what()));
        reportFailure();
    }
}

void InstancePictureFolder::deletePictureFiles (const juce::String& id)
{
    if (! pictureFilesEnabled() || ! LocalPictureFolder::canSearchFilesOf (id))
        return;

    try
    {
        const auto folder = existingFolder (true);
        if (folder == juce::File())
            return;

        for (const auto& file : LocalPictureFolder::findPictureFiles (folder, id))
            file.deleteFile();

        // The instance's folder is removed once nothing is left in it.
        if (folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories, "*") == 0)
            folder.deleteRecursively();
    }
    catch (const std::bad_alloc&)
    {
        // Not a file that could not go: the caller lets the user know.
        throw;
    }
    catch (const std::exception& e)
    {
        // Other errors are only logged; a file that could not be deleted shows no toast.
        juce::Logger::outputDebugString ("Error deleting local picture file: " + juce::String (e.what()));
    }
}
} // namespace varnolt
