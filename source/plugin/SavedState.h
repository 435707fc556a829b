#pragma once

#include "core/state/InstanceEvents.h"
#include "core/state/InstanceStateTree.h"
#include "core/state/Mode.h"
#include "core/system/OwnedMemory.h"
#include "core/pictures/PictureMaps.h"
#include "core/pictures/PictureStore.h"
#include "core/state/StateBlob.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <nlohmann/json.hpp>

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

/** The state that the host keeps with its project: writes it from the instance and restores the
    instance from it.

    Saving is not read-only: applySaveToLiveInstance lists every change that writing makes to the
    running instance. Both directions run on host threads, the message thread or another, never the
    audio thread; the tree is read and changed by InstanceStateTree's rules, the documents and maps
    only through Instance, which holds the document lock for each access and never across a decode,
    an encode or a notification. */
class SavedState
{
public:
    /** A display picture as the blob carries it: the data URL of its encoded file. */
    using DisplayPicture = varnolt::DisplayPicture;

    /** What saving and restoring need from the instance. Every member takes the document lock
        itself where it touches the documents or the maps. */
    class Instance
    {
    public:
        virtual ~Instance() = default;

        /** The instance state tree. */
        virtual varnolt::InstanceStateTree& stateTree() = 0;
        /** Notifications and toasts. */
        virtual varnolt::InstanceEvents& events() = 0;
        /** The instance's own number; 0 until the host first prepares it. */
        virtual int32_t uniqueId() const = 0;

        /** Empties the seven selection properties of the given tree (live or a private copy). */
        virtual void clearSelection (juce::ValueTree tree) = 0;
        /** Resets the picture properties that older versions kept in the given tree. */
        virtual void resetPictureProperties (juce::ValueTree tree) = 0;
        /** Forgets every picture at once (the tree part by the tree's rules) and notifies. */
        virtual void clearPictures() = 0;

        /** Whether any display picture is stored. */
        virtual bool hasDisplayPictures() = 0;
        /** The display pictures in id order, each with its data URL. Texts are shared handles:
            no bytes are copied. */
        virtual std::vector<DisplayPicture> displayPictures() = 0;
        /** The local pictures' metadata, or none when no display picture is stored; one snapshot. */
        virtual std::optional<varnolt::PictureMap<varnolt::PictureMeta>> metadataOfStoredPictures() = 0;
        /** The ids of the display pictures and of the metadata records now: what a restore that
            starts now replaces. */
        virtual varnolt::StoredPictureIds storedPictureIds() = 0;
        /** Replaces the display pictures that were stored when the restore started with the
            restored ones, in one step that cannot fail: pictures added since are kept, unless
            the restore brings one of the same id. Full-size pictures and metadata stay. */
        virtual void replaceDisplayPictures (varnolt::PictureMap<juce::String> restored, const varnolt::StoredPictureIds& replaced) = 0;
        /** The same for the local pictures' metadata. */
        virtual void replacePicturesMetadata (varnolt::PictureMap<varnolt::PictureMeta> records, const varnolt::StoredPictureIds& replaced) = 0;

        /** Runs read with the projects document, under the document lock. */
        virtual void readProjects (const std::function<void (const nlohmann::json&)>& read) = 0;
        /** Runs change on the projects document, under the document lock; what it throws passes
            through with the document as change left it. */
        virtual void changeProjects (const std::function<void (nlohmann::json&)>& change) = 0;

        /** Sets the running instance's mode (the tree already holds it). */
        virtual void setCurrentMode (varnolt::Mode mode) = 0;
        /** Queues the start of local mode. */
        virtual void enableLocalAsync() = 0;
        /** Queues the end of local mode. */
        virtual void disableLocalAsync() = 0;
        /** Checks the held cloud selection against the signed-in account. */
        virtual void updateSelectedAccount() = 0;
        /** Reschedules the sync timer. */
        virtual void rescheduleTimer (bool force) = 0;
        /** The full-size local pictures of the given ids, read from their files in the named
            picture folder on the calling thread; none when there is no such folder. Changes
            nothing. */
        virtual std::optional<varnolt::PictureMap<juce::String>> readFullSizePictures (const juce::String& folderName, const std::vector<juce::String>& ids) = 0;
        /** Files what readFullSizePictures read, in one step that cannot fail. */
        virtual void fileFullSizePictures (varnolt::PictureMap<juce::String> pictures) noexcept = 0;
        /** Gives the allocator's free pages back again once the host is done loading. Any thread. */
        virtual void returnFreedMemoryLater() = 0;
    };

    explicit SavedState (Instance& instance);

    /** Replaces destination with the blob of the instance's current state. Changes the live
        instance as applySaveToLiveInstance says. After a restore that could not complete, that
        restore is tried again first; while it still cannot complete, the blob is that restore's
        as it came, the live instance is left alone and the page is told. Never throws. When it
        cannot give the project (no memory for the blob, or a restored project that memory kept
        it from holding), destination becomes the unsaved-project state, which the next restore
        reports, and the page is told; empty only when even that could not be made. */
    void write (juce::MemoryBlock& destination) noexcept;

    /** Restores the instance from a blob; never throws. Bytes that cannot be used leave what they
        would have replaced, part by part; a blob without a usable first length changes nothing.
        A picture is dropped only when its decoder refuses it: one that could not be checked (no
        memory) is kept as its bytes. A restore either completes or changes nothing; one that
        cannot complete (no memory) keeps the blob, to be tried again, and tells the page. A
        restore supersedes every one that began before it: an older project never lands after
        it. The unsaved-project state changes nothing and tells the page what the project lost. */
    void read (const void* data, int sizeInBytes) noexcept;

    /** Tries again a restore that could not complete, keeping the pictures added since; tells
        the page when it still cannot. For when the page opens; never throws. */
    void completeUnfinishedRestore() noexcept;

    /** The "pluginVersion" every saved copy carries. */
    static constexpr int savedPluginVersion = 11;

    /** What the page is told when a save could not give the project. */
    static constexpr const char* unsavedProjectMessage = "Memory ran out: this save of the project holds none of its pictures. Free some memory and save again";
    /** What the page is told when a restore failed and memory kept it even from keeping the
        project to try again. */
    static constexpr const char* unrestoredProjectMessage = "Memory ran out while this project was opened: its pictures are not shown, and saves will not hold them. Reopen the project once memory is free";
    /** What the page is told when the host gives back such a save. */
    static constexpr const char* lostProjectMessage = "The last save of this project ran out of memory: its pictures were not saved. The host's own backups hold its last whole save";

private:
    struct Restored;

    /** Each restore of a usable blob is numbered as it begins; the newest one begun is the only
        one that may land. */
    using RestoreNumber = uint64_t;

    /** Lands the restore, or changes nothing when one that began later decides what the instance
        holds. Throws when the restore cannot complete, which then changed nothing. What it
        replaces are the pictures of the ids given, or those stored when it prepares. */
    void restore (const varnolt::StateBlob::Contents& contents, const std::optional<varnolt::StoredPictureIds>& replaced, RestoreNumber number);
    Restored prepare (const varnolt::StateBlob::Contents& contents, const std::optional<varnolt::StoredPictureIds>& replaced);
    /** Everything that can fail comes before the first change of the instance. */
    void apply (Restored& restored, RestoreNumber number);
    /** Numbers a restore that begins now, and takes what it replaces at the same moment, so that
        no older restore lands in between; the ids are none when memory ran out. */
    RestoreNumber beginRestore (std::optional<varnolt::StoredPictureIds>& replaced) noexcept;
    /** A usable blob that is the unsaved-project state: supersedes any restore before it and
        tells the page. */
    void readUnsavedProject() noexcept;
    /** The follow-ups of a restore that ran (the endpoint, the account, the timer, the page),
        posted before it changes anything: they run on the message thread once it has. */
    void postFollowUps (const Restored& restored, bool fullSizeRead);
    /** Each picture checked by its decoder, on all cores within the memory budget. */
    varnolt::PictureMap<juce::String> checkedPictures (const std::vector<varnolt::StateBlob::PictureView>& pictures);
    /** A large blob is a mapping of its own: from the heap, every restore would fault its pages
        in one by one. */
    using BlobCopy = varnolt::OwnedBlock;
    static BlobCopy copyOfBlob (const void* data, size_t size);
    void keepUnrestored (const void* data, size_t size, std::optional<BlobCopy> copy, std::optional<varnolt::StoredPictureIds> replaced, RestoreNumber number) noexcept;
    /** Under unrestoredLock: ends the kept restore once the restore of the given number is done
        with, unless a later one failed since. */
    void forgetUnrestoredUpToLocked (RestoreNumber number) noexcept;
    /** Under unrestoredLock: tries the kept restore again; true when none is left. */
    bool retryUnrestoredLocked() noexcept;
    /** An error toast for the page, and its notification; never throws. */
    void tellThePage (const char* message) noexcept;
    /** The unsaved-project state, and the page told; never throws. */
    void giveUnsavedProject (juce::MemoryBlock& destination) noexcept;
    void writeInstance (juce::MemoryBlock& destination);

    /** The changes that a save makes to the running instance, all in one place, in this order:
        in cloud mode without a selected track every picture is forgotten; in local mode the live
        tree's selection is emptied (the saved copy keeps it); then, when no display picture is
        left, the live tree's old picture properties are reset. savedMode is none for a mode value
        that is neither cloud nor local. */
    void applySaveToLiveInstance (std::optional<varnolt::Mode> savedMode, bool trackSelected);

    std::string savedJson (std::optional<varnolt::Mode> savedMode, const juce::ValueTree& savedCopy);
    std::vector<juce::MemoryBlock> encodedPictures (const std::vector<DisplayPicture>& pictures);

    /** The mode the live tree names now (a restored tree that waits included). */
    std::optional<varnolt::Mode> currentTreeMode();

    Instance& instance;

    /** A restore that could not complete. */
    struct Unrestored
    {
        RestoreNumber number;
        /** Its blob and what it was to replace, so that a later attempt keeps the pictures added
            since; none when memory ran out before they could be kept: the instance then holds
            no project that a save could give back. */
        struct Kept
        {
            BlobCopy blob;
            varnolt::StoredPictureIds replaced;
        };
        std::optional<Kept> kept;
    };

    // Host threads may save and restore at the same time. Held across a retry of the kept restore,
    // which always ends and never waits for the message thread: a save waits for it so that it
    // gives back what the retry made.
    std::mutex unrestoredLock;
    std::optional<Unrestored> unrestored;

    // Taken after unrestoredLock, never the other way: held while a restore is numbered and takes
    // what it replaces, and from a restore's check that it is still the newest through its
    // landing. Its holders never wait for the message thread.
    std::mutex landingLock;
    RestoreNumber restoresBegun = 0;

    JUCE_DECLARE_NON_COPYABLE (SavedState)
};
