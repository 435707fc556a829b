#include "plugin/SavedState.h"

#include "cloud/ProjectsDocument.h"
#include "core/state/BoundedJson.h"
#include "core/images/ImageUtilities.h"
#include "core/threads/ParallelWork.h"
#include "core/images/PictureCoding.h"
#include "core/pictures/PictureMetadataJson.h"
#include "core/images/PixelBudget.h"
#include "core/state/StateBlob.h"
#include "core/state/ToastQueue.h"

#include <cstring>

namespace
{
using namespace varnolt;

/** The mode a tree holds: a missing one reads as cloud; none for any other number. */
std::optional<Mode> modeOfTree (const juce::var& value)
{
    if (value.isVoid())
        return Mode::cloud;
    const auto number = (int) value;
    if (number == toValue (Mode::cloud) || number == toValue (Mode::local))
        return modeFromValue (number, Mode::cloud);
    return std::nullopt;
}

std::string textOf (const juce::ValueTree& tree, const juce::Identifier& property)
{
    return tree.getProperty (property).toString().toStdString();
}
} // namespace

SavedState::SavedState (Instance& i) : instance (i) {}

//==============================================================================
void SavedState::applySaveToLiveInstance (std::optional<Mode> savedMode, bool trackSelected)
{
    if (savedMode == Mode::cloud && ! trackSelected)
        instance.clearPictures();

    // Off the message thread the live handle itself may be swapped by a restore: these are posted.
    if (savedMode == Mode::local)
        instance.stateTree().changeLive ([this] (juce::ValueTree& live) { instance.clearSelection (live); });

    if (! instance.hasDisplayPictures())
        instance.stateTree().changeLive ([this] (juce::ValueTree& live) { instance.resetPictureProperties (live); });
}

std::string SavedState::savedJson (std::optional<Mode> savedMode, const juce::ValueTree& savedCopy)
{
    if (savedMode == Mode::cloud)
    {
        const auto track = textOf (savedCopy, StateIds::selectedTrackId);
        if (track.empty())
            return {};

        const auto project = textOf (savedCopy, StateIds::selectedProjectId);
        const auto version = textOf (savedCopy, StateIds::selectedVersionId);
        std::string text;
        instance.readProjects ([&] (const nlohmann::json& projects) { text = ProjectsDocument::selectedProjectText (projects, project, version, track); });
        return text;
    }

    if (savedMode == Mode::local)
        if (const auto records = instance.metadataOfStoredPictures())
            return PictureMetadataJson::savedStateText (*records);

    return {};
}

std::vector<juce::MemoryBlock> SavedState::encodedPictures (const std::vector<DisplayPicture>& pictures)
{
    std::vector<juce::MemoryBlock> encoded;
    encoded.reserve (pictures.size());
    for (const auto& picture : pictures)
    {
        // The bytes that were stored with the picture: every stored picture is its encoded file.
        auto bytes = PictureCoding::decodeBase64 (dataUrlPayload (picture.dataUrl));
        encoded.push_back (bytes ? std::move (*bytes) : juce::MemoryBlock());
    }
    return encoded;
}

void SavedState::writeInstance (juce::MemoryBlock& destination)
{
    auto copy = instance.stateTree().copyState();
    const auto savedMode = modeOfTree (copy.getProperty (StateIds::mode));
    const bool trackSelected = copy.getProperty (StateIds::selectedTrackId).toString().isNotEmpty();

    if (savedMode == Mode::cloud && ! trackSelected)
        instance.clearSelection (copy);

    applySaveToLiveInstance (savedMode, trackSelected);
    const auto jsonText = savedJson (savedMode, copy);

    copy.setProperty (StateIds::pluginVersion, savedPluginVersion, nullptr);
    copy.removeProperty (StateIds::dummy, nullptr);
    copy.removeProperty (StateIds::trigger, nullptr);

    juce::String xmlText;
    if (const auto xml = copy.createXml())
        xmlText = xml->toString (juce::XmlElement::TextFormat().singleLine());

    const auto pictures = instance.displayPictures();
    auto encoded = encodedPictures (pictures);

    std::vector<StateBlob::PictureEntry> entries;
    entries.reserve (pictures.size());
    for (size_t i = 0; i < pictures.size(); ++i)
        entries.push_back ({ pictures[i].id, std::move (encoded[i]) });

    StateBlob::write (destination, xmlText, jsonText, entries);
}

void SavedState::write (juce::MemoryBlock& destination) noexcept
{
    try
    {
        {
            const std::scoped_lock lock (unrestoredLock);
            if (! retryUnrestoredLocked())
            {
                if (! unrestored->kept)
                {
                    // Whatever the instance holds now, it is not the project it was given.
                    giveUnsavedProject (destination);
                    return;
                }
                // The project as it came is all there is whole: what was added since is not in it.
                destination.replaceAll (unrestored->kept->blob.data(), unrestored->kept->blob.size());
                tellThePage ("An error occured");
                return;
            }
        }
        writeInstance (destination);
    }
    catch (...)
    {
        // Half a blob would read as a damaged project, and none at all as a new instance.
        giveUnsavedProject (destination);
    }
}

void SavedState::giveUnsavedProject (juce::MemoryBlock& destination) noexcept
{
    try
    {
        StateBlob::writeUnsavedProject (destination);
    }
    catch (...)
    {
        destination.reset();
    }
    tellThePage (unsavedProjectMessage);
}

//==============================================================================
std::optional<Mode> SavedState::currentTreeMode()
{
    return modeOfTree (instance.stateTree().getProperty (StateIds::mode));
}

/** What a blob restores, worked out in full before anything of the instance changes. */
struct SavedState::Restored
{
    /** Invalid when the blob holds no usable tree. */
    juce::ValueTree tree;
    Mode treeMode = Mode::cloud;
    std::optional<Mode> jsonMode;
    /** {"projects": {id: project}}, made whole here so that filing it allocates nothing. */
    std::optional<BoundedJson::Document> cloudProject;
    std::optional<PictureMap<PictureMeta>> metadata;
    PictureMap<juce::String> pictures;
    StoredPictureIds replaced;
};

namespace
{
/** A restored tree, with the mode and number written while it is still private to this thread. */
juce::ValueTree restoredTree (const juce::XmlElement& savedParams, int32_t ownNumber)
{
    auto restored = juce::ValueTree::fromXml (savedParams);
    if (! restored.isValid())
        return {};

    restored.setProperty (StateIds::mode, toValue (modeFromVar (restored.getProperty (StateIds::mode), Mode::cloud)), nullptr);

    // The instance keeps its own number; a saved one never becomes it.
    if (ownNumber != 0)
        restored.setProperty (StateIds::uniqueId, ownNumber, nullptr);
    return restored;
}

/** What a check of a saved picture found. */
enum class Verdict
{
    picture,
    notAPicture,
    notChecked
};

/** Files a project made as {"projects": {id: project}} into the projects document, without
    allocating: the prepared nodes are moved in. A document, or its "projects", of another shape
    keeps what it holds. */
void fileProject (nlohmann::json& document, nlohmann::json& prepared) noexcept
{
    using Object = nlohmann::json::object_t;
    if (document.is_null())
    {
        document = std::move (prepared);
        return;
    }
    if (! document.is_object())
        return;

    auto& target = document.get_ref<Object&>();
    auto& source = prepared.get_ref<Object&>();
    const auto projects = target.find ("projects");
    if (projects == target.end())
    {
        target.insert (source.extract (source.begin()));
        return;
    }
    if (projects->second.is_null())
    {
        projects->second = std::move (source.begin()->second);
        return;
    }
    if (! projects->second.is_object())
        return;

    auto& held = projects->second.get_ref<Object&>();
    auto& made = source.begin()->second.get_ref<Object&>();
    auto project = made.extract (made.begin());
    if (const auto slot = held.find (project.key()); slot != held.end())
    {
        // What the slot held goes without allocating; the assignment then frees nothing.
        BoundedJson::release (slot->second);
        slot->second = std::move (project.mapped());
    }
    else
    {
        held.insert (std::move (project));
    }
}
} // namespace

PictureMap<juce::String> SavedState::checkedPictures (const std::vector<StateBlob::PictureView>& saved)
{
    // Every picture is decoded once to check it, on all cores but within a memory budget, since a
    // small file can claim a huge picture. Only its decoder's verdict drops one: a check that
    // could not run (no memory) keeps the picture as its bytes, as a save would have written them.
    std::vector<Verdict> verdicts (saved.size(), Verdict::notChecked);
    std::vector<juce::String> dataUrls (saved.size());
    ParallelWork::forEachIndexWithin (
        saved.size(), PixelBudget::decodingTogetherBytes,
        [&] (size_t i) { return PictureCoding::workingBytesToDecode (saved[i].data, saved[i].size); },
        [&] (size_t i) {
            try
            {
                if (! PictureCoding::decodes (saved[i].data, saved[i].size))
                {
                    verdicts[i] = Verdict::notAPicture;
                    return;
                }
                verdicts[i] = Verdict::picture;
                // Its text is made here too, on all cores: made one by one afterwards, the texts
                // took as long as all the checks.
                dataUrls[i] = PictureCoding::makeJpegDataUrl (saved[i].data, saved[i].size);
            }
            catch (...)
            {
                // The verdict stands as far as it got; a text still missing is made below.
            }
        });

    // The saved bytes are what is kept, whatever their format, and no pixels are. A later entry of
    // the same id wins, as when the entries were filed one by one.
    PictureMap<juce::String> pictures;
    for (size_t i = 0; i < saved.size(); ++i)
    {
        if (verdicts[i] == Verdict::notAPicture)
            continue;
        if (dataUrls[i].isEmpty())
            dataUrls[i] = PictureCoding::makeJpegDataUrl (saved[i].data, saved[i].size);
        pictures.insert_or_assign (saved[i].id, std::move (dataUrls[i]));
    }
    return pictures;
}

SavedState::Restored SavedState::prepare (const StateBlob::Contents& contents, const std::optional<StoredPictureIds>& replaced)
{
    Restored restored;
    // Whatever was stored when the restore was asked for is what it replaces; what arrives
    // meanwhile stays.
    restored.replaced = replaced ? *replaced : instance.storedPictureIds();

    if (contents.savedParams != nullptr)
        restored.tree = restoredTree (*contents.savedParams, instance.uniqueId());
    if (restored.tree.isValid())
        restored.treeMode = modeFromVar (restored.tree.getProperty (StateIds::mode), Mode::cloud);

    // The JSON follows the mode of the tree that will be live: the restored one, else the live one.
    const auto textOfTree = [&] (const juce::Identifier& property) {
        return restored.tree.isValid() ? restored.tree.getProperty (property).toString()
                                       : instance.stateTree().getProperty (property).toString();
    };
    restored.jsonMode = restored.tree.isValid() ? std::optional (restored.treeMode) : currentTreeMode();

    if (contents.jsonText)
    {
        if (restored.jsonMode == Mode::cloud)
        {
            const auto project = textOfTree (StateIds::selectedProjectId);
            if (project.isNotEmpty() && textOfTree (StateIds::selectedVersionId).isNotEmpty() && textOfTree (StateIds::selectedTrackId).isNotEmpty())
            {
                BoundedJson::Document parsed (BoundedJson::parseOrDiscard (*contents.jsonText));
                if (! parsed.value.is_discarded())
                {
                    BoundedJson::Document placed (nlohmann::json::object());
                    placed.value["projects"][project.toStdString()] = std::move (parsed.value);
                    restored.cloudProject.emplace (std::move (placed));
                }
            }
        }
        else if (restored.jsonMode == Mode::local)
        {
            const BoundedJson::Document parsed (BoundedJson::parseOrDiscard (*contents.jsonText));
            if (! parsed.value.is_discarded())
                restored.metadata = PictureMetadataJson::fromSavedState (parsed.value);
        }
    }

    restored.pictures = checkedPictures (contents.pictures);
    return restored;
}

void SavedState::postFollowUps (const Restored& restored, bool fullSizeRead)
{
    const bool treeRestored = restored.tree.isValid();
    const bool local = restored.treeMode == Mode::local;
    instance.events().postToMessageThread ([&target = instance, treeRestored, local, fullSizeRead] {
        try
        {
            if (treeRestored)
            {
                if (local)
                {
                    target.enableLocalAsync();
                }
                else
                {
                    target.disableLocalAsync();
                    target.updateSelectedAccount();
                }
                target.rescheduleTimer (false);
            }
        }
        catch (...)
        {
            // No memory to queue them: the instance keeps what it restored, and the next switch
            // of mode or the timer's next turn catches up.
        }

        try
        {
            target.events().triggerChange();
            target.events().triggerChange ("pictures");
            if (fullSizeRead)
                target.events().triggerChange ("picturesHD");
        }
        catch (...)
        {
            // The page hears of it with the next notification, or when it opens.
        }
    });
}

void SavedState::apply (Restored& restored, RestoreNumber number)
{
    // The full-size pictures of the pictures that will be held, from the folder of the tree that
    // will be live, read before anything changes.
    const bool localAfter = restored.tree.isValid() ? restored.treeMode == Mode::local : currentTreeMode() == Mode::local;
    std::optional<PictureMap<juce::String>> fullSize;
    if (localAfter)
    {
        std::vector<juce::String> ids;
        for (const auto& entry : restored.pictures)
            ids.push_back (entry.first);
        for (const auto& picture : instance.displayPictures())
            if (restored.replaced.display.count (picture.id) == 0 && restored.pictures.count (picture.id) == 0)
                ids.push_back (picture.id);
        const auto folderName = restored.tree.isValid() ? restored.tree.getProperty (StateIds::localFolderName).toString()
                                                        : instance.stateTree().getProperty (StateIds::localFolderName).toString();
        fullSize = instance.readFullSizePictures (folderName, ids);
    }

    const std::scoped_lock order (landingLock);
    if (number != restoresBegun)
        return;

    // What is posted runs after the tree has landed: the landing holds the tree's lock.
    InstanceStateTree::Landing landing (instance.stateTree(), restored.tree);
    postFollowUps (restored, fullSize.has_value());

    // From here on nothing can fail.
    if (restored.tree.isValid())
    {
        landing.land (restored.tree);
        instance.setCurrentMode (restored.treeMode);
    }

    if (restored.cloudProject)
        instance.changeProjects ([&restored] (nlohmann::json& projects) { fileProject (projects, restored.cloudProject->value); });
    if (restored.metadata)
        instance.replacePicturesMetadata (std::move (*restored.metadata), restored.replaced);
    instance.replaceDisplayPictures (std::move (restored.pictures), restored.replaced);
    if (fullSize)
        instance.fileFullSizePictures (std::move (*fullSize));
}

void SavedState::restore (const StateBlob::Contents& contents, const std::optional<StoredPictureIds>& replaced, RestoreNumber number)
{
    auto restored = prepare (contents, replaced);
    apply (restored, number);

    // Decoding and re-encoding every picture freed hundreds of megabytes in pieces; a restore
    // without pictures freed nothing worth the walk through the host's heap. The host frees the
    // project text that carried these pictures only after its load, hence the later return.
    if (! contents.pictures.empty())
    {
        try
        {
            instance.returnFreedMemoryLater();
        }
        catch (...)
        {
            // The restore is done with; the pages go back with the next one.
        }
    }
}

SavedState::RestoreNumber SavedState::beginRestore (std::optional<StoredPictureIds>& replaced) noexcept
{
    const std::scoped_lock lock (landingLock);
    try
    {
        replaced = instance.storedPictureIds();
    }
    catch (...)
    {
        // Taken again should the restore fail, once its own memory is free.
    }
    return ++restoresBegun;
}

void SavedState::readUnsavedProject() noexcept
{
    std::optional<StoredPictureIds> unused;
    const auto number = beginRestore (unused);
    {
        const std::scoped_lock lock (unrestoredLock);
        forgetUnrestoredUpToLocked (number);
    }
    tellThePage (lostProjectMessage);
}

void SavedState::read (const void* data, int sizeInBytes) noexcept
{
    const auto size = (size_t) std::max (0, sizeInBytes);
    if (! StateBlob::hasUsableFirstLength (data, size))
        return;
    if (StateBlob::isUnsavedProject (data, size))
    {
        readUnsavedProject();
        return;
    }

    // What this restore replaces, and a copy of the blob, are taken first, while nothing of the
    // restore holds memory: should it not complete, the next save gives the project back as it
    // came instead of what was left of it, and a later attempt knows what to keep.
    std::optional<StoredPictureIds> replaced;
    const auto number = beginRestore (replaced);
    std::optional<BlobCopy> copy;
    try
    {
        copy.emplace (copyOfBlob (data, size));
    }
    catch (...)
    {
        // Tried again should the restore fail, once its own memory is free.
    }

    try
    {
        if (const auto contents = StateBlob::read (data, size))
        {
            restore (*contents, replaced, number);
            // Landed or superseded, this restore is done with, and so is any kept one before it.
            const std::scoped_lock lock (unrestoredLock);
            forgetUnrestoredUpToLocked (number);
            return;
        }
    }
    catch (...)
    {
    }

    keepUnrestored (data, size, std::move (copy), std::move (replaced), number);
}

SavedState::BlobCopy SavedState::copyOfBlob (const void* data, size_t size)
{
    BlobCopy copy (size, false);
    if (size > 0)
        std::memcpy (copy.data(), data, size);
    return copy;
}

void SavedState::keepUnrestored (const void* data, size_t size, std::optional<BlobCopy> copy, std::optional<StoredPictureIds> replaced, RestoreNumber number) noexcept
{
    try
    {
        if (! copy)
            copy.emplace (copyOfBlob (data, size));
        // The failed restore changed nothing: what is stored now is what it was to replace.
        if (! replaced)
            replaced = instance.storedPictureIds();
    }
    catch (...)
    {
    }

    const bool keptWhole = copy && replaced;
    {
        const std::scoped_lock lock (unrestoredLock);
        {
            const std::scoped_lock order (landingLock);
            if (number != restoresBegun)
                return; // a later restore decides what the instance holds
        }
        unrestored.reset();
        unrestored.emplace (Unrestored { number, {} });
        if (keptWhole)
            unrestored->kept.emplace (Unrestored::Kept { std::move (*copy), std::move (*replaced) });
    }
    tellThePage (keptWhole ? "An error occured" : unrestoredProjectMessage);
}

void SavedState::forgetUnrestoredUpToLocked (RestoreNumber number) noexcept
{
    if (unrestored && unrestored->number <= number)
        unrestored.reset();
}

bool SavedState::retryUnrestoredLocked() noexcept
{
    if (! unrestored || ! unrestored->kept)
        return ! unrestored;
    try
    {
        const auto& kept = *unrestored->kept;
        if (const auto contents = StateBlob::read (kept.blob.data(), kept.blob.size()))
        {
            // Landed, or a later restore began since: either way it is done with.
            restore (*contents, kept.replaced, unrestored->number);
            unrestored.reset();
        }
    }
    catch (...)
    {
        // Still short of memory: nothing changed, and the blob stays kept.
    }
    return ! unrestored;
}

void SavedState::completeUnfinishedRestore() noexcept
{
    const std::scoped_lock lock (unrestoredLock);
    if (! retryUnrestoredLocked())
        tellThePage (unrestored->kept ? "An error occured" : unrestoredProjectMessage);
}

void SavedState::tellThePage (const char* message) noexcept
{
    try
    {
        const BoundedJson::Document toast (ToastQueue::makeToast ("error", message));
        instance.events().pushToast (toast.value);
        instance.events().triggerChange ("toasts");
    }
    catch (...)
    {
        // No memory even for the message: the page will not hear of it.
    }
}
