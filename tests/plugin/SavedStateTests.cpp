#include "support/AllocationControl.h"
#include "core/state/BareStateTree.h"
#include "core/images/PictureFixtures.h"

#include "core/state/StateBlob.h"
#include "plugin/SavedState.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <limits>
#include <mutex>
#include <new>
#include <set>
#include <thread>

using namespace varnolt;
using namespace varnolt::test;

namespace
{
/** An instance that records what saving and restoring ask of it, with maps and a projects
    document of its own. Its tree and notification channel are the real parts. */
struct FakeInstance final : SavedState::Instance, InstanceEvents
{
    BareStateTree bare;
    int32_t number = 0;
    PictureMap<juce::String> dataUrls;
    PictureMap<PictureMeta> metadata;
    nlohmann::json projects;

    juce::StringArray calls()
    {
        const std::scoped_lock lock (mutex);
        return log;
    }

    // SavedState::Instance
    InstanceStateTree& stateTree() override { return bare.tree(); }
    InstanceEvents& events() override { return *this; }
    int32_t uniqueId() const override { return number; }

    void clearSelection (juce::ValueTree tree) override
    {
        record ("clearSelection ", whichTree (tree));
        for (const auto* id : { &StateIds::selectedProjectId, &StateIds::selectedVersionId, &StateIds::selectedTrackId })
            tree.setProperty (*id, juce::String(), nullptr);
    }
    void resetPictureProperties (juce::ValueTree tree) override { record ("resetPictureProperties ", whichTree (tree)); }
    void clearPictures() override
    {
        record ("clearPictures");
        const std::scoped_lock lock (mutex);
        dataUrls.clear();
        metadata.clear();
    }

    bool hasDisplayPictures() override
    {
        const std::scoped_lock lock (mutex);
        return ! dataUrls.empty();
    }
    std::vector<SavedState::DisplayPicture> displayPictures() override
    {
        if (failingDisplayPictures)
            throw std::bad_alloc();
        const std::scoped_lock lock (mutex);
        std::vector<SavedState::DisplayPicture> result;
        for (const auto& [id, dataUrl] : dataUrls)
            result.push_back ({ id, dataUrl });
        return result;
    }
    std::optional<PictureMap<PictureMeta>> metadataOfStoredPictures() override
    {
        const std::scoped_lock lock (mutex);
        return dataUrls.empty() ? std::nullopt : std::optional (metadata);
    }
    StoredPictureIds storedPictureIds() override
    {
        if (failingStoredPictureIds.fetch_sub (1) > 0)
            throw std::bad_alloc();
        const std::scoped_lock lock (mutex);
        StoredPictureIds ids;
        for (const auto& entry : dataUrls)
            ids.display.insert (entry.first);
        for (const auto& entry : metadata)
            ids.records.insert (entry.first);
        return ids;
    }
    // As the real store, these allocate nothing: a restore counts on that once it has begun to land.
    void replaceDisplayPictures (PictureMap<juce::String> restored, const StoredPictureIds& replaced) override
    {
        record ("replaceDisplayPictures ", (int) restored.size());
        const std::scoped_lock lock (mutex);
        keepAddedSince (dataUrls, restored, replaced.display);
        dataUrls.swap (restored);
    }
    void replacePicturesMetadata (PictureMap<PictureMeta> records, const StoredPictureIds& replaced) override
    {
        record ("replacePicturesMetadata");
        const std::scoped_lock lock (mutex);
        keepAddedSince (metadata, records, replaced.records);
        metadata.swap (records);
    }

    void readProjects (const std::function<void (const nlohmann::json&)>& read) override
    {
        const std::scoped_lock lock (mutex);
        read (projects);
    }
    void changeProjects (const std::function<void (nlohmann::json&)>& change) override
    {
        const std::scoped_lock lock (mutex);
        change (projects);
    }

    void setCurrentMode (Mode mode) override { record ("setCurrentMode ", toValue (mode)); }
    void enableLocalAsync() override { record ("enableLocalAsync"); }
    void disableLocalAsync() override { record ("disableLocalAsync"); }
    void updateSelectedAccount() override
    {
        // It must see the restored tree's account.
        record ("updateSelectedAccount ", stateTree().getProperty (StateIds::selectedUserAccountId).toString());
    }
    void rescheduleTimer (bool force) override { record ("rescheduleTimer ", force ? "forced" : "unforced"); }
    std::optional<PictureMap<juce::String>> readFullSizePictures (const juce::String& folderName, const std::vector<juce::String>&) override
    {
        record ("readFullSizePictures ", folderName);
        if (whileReadingFullSizePictures)
            whileReadingFullSizePictures (folderName);
        return PictureMap<juce::String>();
    }
    void fileFullSizePictures (PictureMap<juce::String>) noexcept override { record ("fileFullSizePictures"); }
    void returnFreedMemoryLater() override { record ("returnFreedMemoryLater"); }

    // InstanceEvents
    // Notifications and toasts go through the real channel too, which may run out of memory.
    void triggerChange() override
    {
        record ("triggerChange");
        bare.notifier().triggerChange();
    }
    void triggerChange (const char* name) override
    {
        record ("triggerChange ", name);
        bare.notifier().triggerChange (name);
    }
    void pushToast (nlohmann::json toast) override
    {
        try
        {
            const std::scoped_lock lock (mutex);
            lastToast = toast.value ("message", std::string());
        }
        catch (...)
        {
        }
        bare.notifier().pushToast (std::move (toast));
        ++toasts;
        record ("pushToast");
    }
    void notifyHostOfStateChange() override { record ("notifyHostOfStateChange"); }
    bool postToMessageThread (std::function<void()> fn) override { return bare.notifier().postToMessageThread (std::move (fn)); }

    /** Sets live tree properties on the message thread. */
    void setLive (const std::vector<std::pair<juce::Identifier, juce::var>>& properties)
    {
        runOnMessageThread ([&] {
            for (const auto& [id, value] : properties)
                bare.tree().live().setProperty (id, value, nullptr);
        });
    }

    void addPicture (const juce::String& id)
    {
        const std::scoped_lock lock (mutex);
        dataUrls[id] = toDataUrl (encodeJpeg (makePatternImage (8, 6)));
        metadata[id] = PictureMeta { "2026-01-01T00:00:00Z", "picture", {}, (int32_t) metadata.size() };
    }

    /** Error toasts pushed so far; counted without allocating, so that none is missed. */
    std::atomic<int> toasts { 0 };
    /** While set, listing the display pictures fails as if memory had run out. */
    std::atomic<bool> failingDisplayPictures { false };
    /** This many of the next listings of the stored ids fail as if memory had run out. */
    std::atomic<int> failingStoredPictureIds { 0 };
    /** Runs inside a restore, before it lands, with the folder it reads from. */
    std::function<void (const juce::String&)> whileReadingFullSizePictures;

    std::string lastToastMessage()
    {
        const std::scoped_lock lock (mutex);
        return lastToast;
    }

private:
    /** Records a call; a record that finds no memory is dropped, never the call's own work. */
    void record (const char* call) { record (call, ""); }
    template <typename Detail>
    void record (const char* call, const Detail& detail)
    {
        try
        {
            const std::scoped_lock lock (mutex);
            log.add (call + juce::String (detail));
        }
        catch (...)
        {
        }
    }

    template <typename Value>
    static void keepAddedSince (PictureMap<Value>& current, PictureMap<Value>& incoming, const std::set<juce::String>& replaced) noexcept
    {
        for (auto entry = current.begin(); entry != current.end();)
        {
            if (replaced.count (entry->first) == 0)
                incoming.insert (current.extract (entry++));
            else
                ++entry;
        }
    }

    const char* whichTree (const juce::ValueTree& tree)
    {
        // Saving runs on the message thread in these tests, so the live tree may be compared.
        return tree == bare.tree().live() ? "live" : "copy";
    }

    std::recursive_mutex mutex;
    juce::StringArray log;
    std::string lastToast;
};

struct Written
{
    juce::String xml;
    std::string json;
    std::vector<juce::String> pictureIds;
};

Written save (FakeInstance& instance)
{
    juce::MemoryBlock blob;
    SavedState saved (instance);
    runOnMessageThread ([&] { saved.write (blob); });
    flushMessageThread();

    auto contents = StateBlob::read (blob.getData(), blob.getSize());
    Written result;
    if (! contents)
        return result;
    if (contents->savedParams != nullptr)
        result.xml = contents->savedParams->toString (juce::XmlElement::TextFormat().singleLine().withoutHeader());
    result.json = contents->jsonText.value_or (std::string());
    for (const auto& picture : contents->pictures)
        result.pictureIds.push_back (picture.id);
    return result;
}

juce::MemoryBlock makeBlob (const juce::String& xml, const std::string& json = {})
{
    juce::MemoryBlock blob;
    StateBlob::write (blob, xml, json, {});
    return blob;
}

const nlohmann::json project = { { "title", "Song" }, { "versions", { { "v1", { { "tracks", { { "t1", { { "items", nlohmann::json::object() } } } } } } } } } };
} // namespace

TEST (SavedState, WhatASaveChangesOnTheLiveInstance)
{
    using Properties = std::vector<std::pair<juce::Identifier, juce::var>>;
    struct Case
    {
        const char* name;
        Properties live;
        juce::StringArray calls;
        bool projectInJson;
        bool metadataInJson;
        size_t pictures;
        const char* xmlHolds;
    };
    const Properties cloudSelection { { StateIds::mode, 1 }, { StateIds::selectedProjectId, "p1" }, { StateIds::selectedVersionId, "v1" } };
    auto withTrack = [] (Properties p, const char* track) { p.push_back ({ StateIds::selectedTrackId, track }); return p; };

    const Case cases[] = {
        { "local", { { StateIds::mode, 2 }, { StateIds::selectedTrackId, "t1" } }, { "clearSelection live" }, false, true, 1, R"(selectedTrackId="t1")" },
        { "cloud with a track", withTrack (cloudSelection, "t1"), {}, true, false, 1, R"(selectedTrackId="t1")" },
        { "cloud with a track the document lacks", withTrack (cloudSelection, "t2"), {}, false, false, 1, R"(selectedProjectId="p1")" },
        { "cloud without a track", cloudSelection, { "clearSelection copy", "clearPictures", "resetPictureProperties live" }, false, false, 0, R"(selectedProjectId="")" },
        { "no mode reads as cloud", { { StateIds::selectedProjectId, "p1" } }, { "clearSelection copy", "clearPictures", "resetPictureProperties live" }, false, false, 0, R"(selectedProjectId="")" },
        { "a mode of another number", { { StateIds::mode, 3 }, { StateIds::selectedTrackId, "t1" } }, {}, false, false, 1, R"(selectedTrackId="t1")" },
    };

    for (const auto& c : cases)
    {
        FakeInstance instance;
        instance.addPicture ("pic");
        instance.projects = { { "projects", { { "p1", project } } } };
        runOnMessageThread ([&] { instance.bare.tree().live().removeProperty (StateIds::mode, nullptr); });
        instance.setLive (c.live);

        const auto written = save (instance);
        EXPECT_EQ (instance.calls(), c.calls) << c.name;
        EXPECT_EQ (written.pictureIds.size(), c.pictures) << c.name;
        if (c.projectInJson)
            EXPECT_EQ (nlohmann::json::parse (written.json), project) << c.name;
        else if (c.metadataInJson)
            EXPECT_EQ (nlohmann::json::parse (written.json).begin().key(), "pic") << c.name;
        else
            EXPECT_EQ (written.json, "") << c.name;

        // The blob keeps what the live tree held before the save, except where the copy was cleared.
        EXPECT_TRUE (written.xml.contains (c.xmlHolds)) << c.name << ": " << written.xml;
    }
}

TEST (SavedState, ALocalSaveWithoutPicturesResetsTheOldPictureProperties)
{
    FakeInstance instance;
    instance.setLive ({ { StateIds::mode, 2 } });
    const auto written = save (instance);
    EXPECT_EQ (instance.calls(), juce::StringArray ({ "clearSelection live", "resetPictureProperties live" }));
    EXPECT_EQ (written.json, "");
    EXPECT_TRUE (written.pictureIds.empty());
    EXPECT_TRUE (written.xml.contains ("pluginVersion=\"11\""));
    EXPECT_FALSE (written.xml.contains ("trigger"));
}

TEST (SavedState, ARestoreReadsThenLandsThenFollowsUpAndNotifies)
{
    struct Case
    {
        const char* name;
        juce::String xml;
        int liveMode;
        juce::StringArray calls;
    };
    const juce::StringArray notifications { "triggerChange", "triggerChange pictures" };
    const auto join = [] (juce::StringArray a, const juce::StringArray& b) { a.addArray (b); return a; };
    const juce::StringArray localLanding { "setCurrentMode 2", "replaceDisplayPictures 0", "fileFullSizePictures" };

    const Case cases[] = {
        { "local", R"(<savedParams mode="2" localFolderName="F"/>)", 1,
          join (join ({ "readFullSizePictures F" }, localLanding), join ({ "enableLocalAsync", "rescheduleTimer unforced" }, join (notifications, { "triggerChange picturesHD" }))) },
        { "cloud", R"(<savedParams mode="1" selectedUserAccountId="acct"/>)", 2,
          join ({ "setCurrentMode 1", "replaceDisplayPictures 0", "disableLocalAsync", "updateSelectedAccount acct", "rescheduleTimer unforced" }, notifications) },
        { "another number reads as cloud", R"(<savedParams mode="7"/>)", 2,
          join ({ "setCurrentMode 1", "replaceDisplayPictures 0", "disableLocalAsync", "updateSelectedAccount ", "rescheduleTimer unforced" }, notifications) },
        { "another root keeps the live local tree", R"(<other mode="1"/>)", 2,
          join ({ "readFullSizePictures ", "replaceDisplayPictures 0", "fileFullSizePictures" }, join (notifications, { "triggerChange picturesHD" })) },
        { "another root keeps the live cloud tree", R"(<other mode="2"/>)", 1, join ({ "replaceDisplayPictures 0" }, notifications) },
    };

    for (const auto& c : cases)
        for (const bool onMessageThread : { true, false })
        {
            FakeInstance instance;
            instance.setLive ({ { StateIds::mode, c.liveMode } });
            SavedState saved (instance);
            const auto blob = makeBlob (c.xml);
            if (onMessageThread)
                runOnMessageThread ([&] { saved.read (blob.getData(), (int) blob.getSize()); });
            else
                saved.read (blob.getData(), (int) blob.getSize());
            flushMessageThread();
            EXPECT_EQ (instance.calls(), c.calls) << c.name << (onMessageThread ? " (message thread)" : " (host thread)");
        }
}

TEST (SavedState, ARestoreOfPicturesAsksForTheFreedMemoryOnceLandedEvenWhenNoneDecodes)
{
    struct Case
    {
        const char* name;
        const char* xml;
        bool decodable;
        juce::StringArray lastCalls;
    };
    // What the restore files, then the memory; the follow-ups posted to the message thread may
    // run before or after that last call.
    const Case cases[] = {
        { "local", R"(<savedParams mode="2"/>)", true, { "replaceDisplayPictures 1", "fileFullSizePictures", "returnFreedMemoryLater" } },
        { "cloud", R"(<savedParams mode="1"/>)", true, { "replaceDisplayPictures 1", "returnFreedMemoryLater" } },
        { "nothing decodes", R"(<savedParams mode="1"/>)", false, { "replaceDisplayPictures 0", "returnFreedMemoryLater" } },
    };

    for (const auto& c : cases)
    {
        const auto bytes = c.decodable ? encodeJpeg (makePatternImage (8, 6)) : Bytes { 'n', 'o', 't', ' ', 'a', ' ', 'J', 'P', 'E', 'G' };
        std::vector<StateBlob::PictureEntry> pictures;
        pictures.push_back ({ "p1", juce::MemoryBlock (bytes.data(), bytes.size()) });
        juce::MemoryBlock blob;
        StateBlob::write (blob, c.xml, {}, pictures);

        FakeInstance instance;
        SavedState (instance).read (blob.getData(), (int) blob.getSize());
        flushMessageThread();
        juce::StringArray filing;
        for (const auto& call : instance.calls())
            if (call.startsWith ("replace") || call.startsWith ("file") || call.startsWith ("return"))
                filing.add (call);
        EXPECT_EQ (filing.joinIntoString (", "), c.lastCalls.joinIntoString (", ")) << c.name;
    }
}

TEST (SavedState, ABlobWithoutAUsableFirstLengthChangesNothing)
{
    const juce::uint8 tooLong[] = { 0xff, 0xff, 0x00, 0x00, 0x01 };
    const juce::uint8 negative[] = { 0xff, 0xff, 0xff, 0xff, 0x01 };
    struct Case
    {
        const char* name;
        const void* data;
        int size;
    };
    for (const auto& c : { Case { "three bytes", tooLong, 3 }, Case { "longer than the blob", tooLong, 5 },
                           Case { "negative", negative, 5 }, Case { "negative size", tooLong, -5 } })
    {
        FakeInstance instance;
        instance.addPicture ("kept");
        SavedState (instance).read (c.data, c.size);
        flushMessageThread();
        EXPECT_TRUE (instance.calls().isEmpty()) << c.name;
        EXPECT_TRUE (instance.hasDisplayPictures()) << c.name;
    }
}

TEST (SavedState, TheRestoredTreeCarriesTheInstancesOwnNumberOnceItHasOne)
{
    struct Case
    {
        int32_t own;
        juce::String expected;
    };
    for (const auto& c : { Case { 0, "12345" }, Case { 23456, "23456" } })
    {
        FakeInstance instance;
        instance.number = c.own;
        const auto blob = makeBlob (R"(<savedParams mode="2" uniqueId="12345"/>)");
        SavedState (instance).read (blob.getData(), (int) blob.getSize());
        flushMessageThread();
        runOnMessageThread ([&] { EXPECT_EQ (instance.bare.tree().live().getProperty (StateIds::uniqueId).toString(), c.expected); });
    }
}

TEST (SavedState, ACloudProjectGoesIntoTheProjectsDocumentUnlessItHasAnotherShape)
{
    using nlohmann::json;
    struct Case
    {
        const char* name;
        json before;
        json after;
    };
    const Case cases[] = {
        { "null becomes an object", json(), json { { "projects", { { "p1", project } } } } },
        { "an existing project is replaced", json { { "projects", { { "p1", 1 }, { "p2", 2 } } } }, json { { "projects", { { "p1", project }, { "p2", 2 } } } } },
        { "an array stays", json::array ({ 1 }), json::array ({ 1 }) },
        { "a text projects member stays", json { { "projects", "x" } }, json { { "projects", "x" } } },
    };

    for (const auto& c : cases)
    {
        FakeInstance instance;
        instance.projects = c.before;
        const auto blob = makeBlob (R"(<savedParams mode="1" selectedProjectId="p1" selectedVersionId="v1" selectedTrackId="t1"/>)", project.dump());
        SavedState (instance).read (blob.getData(), (int) blob.getSize());
        flushMessageThread();
        EXPECT_EQ (instance.projects, c.after) << c.name;
        // The reading goes on after a document it could not use.
        EXPECT_TRUE (instance.calls().contains ("triggerChange pictures")) << c.name;
    }
}

namespace
{
/** A local-mode blob in which every step of a restore has work: a tree, the pictures' records,
    two pictures of two formats, an entry that holds no picture, and one more picture. */
struct RestoreWork
{
    std::set<juce::String> pictures { "a", "b", "c" };
    juce::MemoryBlock blob;

    RestoreWork()
    {
        std::vector<StateBlob::PictureEntry> entries;
        const auto add = [&entries] (const char* id, const Bytes& bytes) { entries.push_back ({ id, toBlock (bytes) }); };
        add ("a", encodeJpeg (makePatternImage (64, 48)));
        add ("b", encodePng (makePatternImage (30, 20)));
        add ("junk", { 'n', 'o', ' ', 'p', 'i', 'c', 't', 'u', 'r', 'e' });
        add ("c", encodeJpeg (makePatternImage (40, 30)));
        const std::string json = R"({"a":{"description":"one","inserted_at":"2026-01-01T00:00:00Z","position":0,"type":"picture"},)"
                                 R"("b":{"description":null,"inserted_at":"2026-01-01T00:00:01Z","position":1,"type":"picture"},)"
                                 R"("c":{"description":null,"inserted_at":"2026-01-01T00:00:02Z","position":2,"type":"picture"}})";
        StateBlob::write (blob, R"(<savedParams mode="2" localTrackTitle="Drums"/>)", json, entries);
    }

    /** Every picture and its record were restored; the entry that holds none may be there only
        when its check could not run. */
    bool restoredEveryPicture (FakeInstance& instance) const
    {
        std::set<juce::String> display, records;
        for (const auto& entry : instance.dataUrls)
            display.insert (entry.first);
        for (const auto& entry : instance.metadata)
            records.insert (entry.first);
        display.erase ("junk");
        return display == pictures && records == pictures;
    }

    /** The whole project landed: its tree, its mode and every picture with its record. */
    bool landed (FakeInstance& instance) const
    {
        juce::String title, mode;
        runOnMessageThread ([&] {
            title = instance.bare.tree().live().getProperty (StateIds::localTrackTitle).toString();
            mode = instance.bare.tree().live().getProperty (StateIds::mode).toString();
        });
        return title == "Drums" && mode == "2" && restoredEveryPicture (instance);
    }
};
} // namespace

constexpr auto smallestFailingAllocation = allocations::smallestFailing;

namespace
{
/** Hosts call both directions on the message thread or on a thread of their own. */
enum class HostThread
{
    own,
    message
};

const char* nameOf (HostThread thread) { return thread == HostThread::message ? "message thread" : "host thread"; }

/** Runs call on the given thread while the n-th allocation from then on fails (every one from it
    with everyFromThen); on the message thread, its allocations fail too. Returns how many
    allocations were counted. */
long runFailingAt (HostThread thread, long n, bool everyFromThen, const std::function<void()>& call)
{
    long counted = 0;
    const auto failing = [&] {
        allocations::fail (n, everyFromThen, smallestFailingAllocation,
                           thread == HostThread::message ? allocations::Threads::all : allocations::Threads::allButTheMessageThread);
        call();
        counted = allocations::stopFailing();
    };
    if (thread == HostThread::message)
        runOnMessageThread (failing);
    else
        failing();
    return counted;
}

void runOn (HostThread thread, const std::function<void()>& call)
{
    if (thread == HostThread::message)
        runOnMessageThread (call);
    else
        call();
}

std::set<juce::String> idsOf (const PictureMap<juce::String>& pictures)
{
    std::set<juce::String> ids;
    for (const auto& entry : pictures)
        ids.insert (entry.first);
    return ids;
}

std::set<juce::String> idsOf (const PictureMap<PictureMeta>& records)
{
    std::set<juce::String> ids;
    for (const auto& entry : records)
        ids.insert (entry.first);
    return ids;
}

/** An instance that holds a picture of its own and a title before a project is opened into it. */
struct InstanceBeforeTheRestore
{
    FakeInstance instance;

    InstanceBeforeTheRestore()
    {
        instance.addPicture ("old");
        // A cloud track is selected, so that a save keeps the picture.
        instance.setLive ({ { StateIds::mode, 1 }, { StateIds::localTrackTitle, "Before" }, { StateIds::selectedProjectId, "p" }, { StateIds::selectedVersionId, "v" }, { StateIds::selectedTrackId, "t" } });
    }

    /** Nothing of a restore landed: not its tree, its mode, its pictures nor their records. */
    bool unchanged()
    {
        juce::String title, mode;
        runOnMessageThread ([&] {
            title = instance.bare.tree().live().getProperty (StateIds::localTrackTitle).toString();
            mode = instance.bare.tree().live().getProperty (StateIds::mode).toString();
        });
        const std::set<juce::String> own { "old" };
        return title == "Before" && mode == "1" && idsOf (instance.dataUrls) == own && idsOf (instance.metadata) == own
            && ! instance.calls().contains ("setCurrentMode 2");
    }
};

std::vector<juce::String> pictureIdsIn (const juce::MemoryBlock& blob)
{
    std::vector<juce::String> ids;
    if (const auto contents = StateBlob::read (blob.getData(), blob.getSize()))
        for (const auto& picture : contents->pictures)
            ids.push_back (picture.id);
    return ids;
}

/** How many allocations a restore of the blob makes when none fails, and the number of the one
    that copies the blob. */
struct RestoreCount
{
    long total = 0;
    long copy = 0;
};

RestoreCount countRestore (HostThread thread, const juce::MemoryBlock& blob)
{
    InstanceBeforeTheRestore before;
    SavedState saved (before.instance);
    allocations::watchSize (blob.getSize());
    RestoreCount count;
    count.total = runFailingAt (thread, std::numeric_limits<long>::max(), false, [&] { saved.read (blob.getData(), (int) blob.getSize()); });
    count.copy = allocations::numberOfWatchedSize();
    allocations::watchSize (0);
    flushMessageThread();
    return count;
}
} // namespace

TEST (SavedStateShortage, AnyFailingNewOfARestoreLandsItWholeOrChangesNothingAndKeepsTheBlob)
{
    const RestoreWork work;
    for (const auto thread : { HostThread::own, HostThread::message })
    {
        SCOPED_TRACE (nameOf (thread));
        const auto count = countRestore (thread, work.blob);
        ASSERT_GT (count.total, 20);
        ASSERT_GT (count.copy, 0);

        for (const bool everyFromThen : { false, true })
        {
            SCOPED_TRACE (everyFromThen ? "every allocation from then on" : "one allocation");
            int landed = 0, blobKept = 0, nothingToKeepItIn = 0;
            // A few past the total: a failure on a helper thread can move the count a little.
            for (long n = 1; n <= count.total + 20; ++n)
            {
                InstanceBeforeTheRestore before;
                auto& instance = before.instance;
                SavedState saved (instance);
                runFailingAt (thread, n, everyFromThen, [&] { saved.read (work.blob.getData(), (int) work.blob.getSize()); });
                flushMessageThread();

                const int toldAtRestore = instance.toasts;
                if (work.landed (instance))
                {
                    ++landed;
                    EXPECT_EQ (toldAtRestore, 0) << "allocation " << n << ": a restore that completed told of a failure";
                    continue;
                }
                EXPECT_TRUE (before.unchanged()) << "allocation " << n << ": a restore that could not complete was left half done";
                // With every allocation failing, not even the message can be made; the next save says it.
                if (! everyFromThen)
                {
                    EXPECT_EQ (toldAtRestore, 1) << "allocation " << n << ": the page was not told";
                }

                // While it still cannot complete, each save gives the project as it came and says so.
                juce::MemoryBlock whileShort;
                instance.failingDisplayPictures = true;
                runOn (thread, [&] { saved.write (whileShort); });
                instance.failingDisplayPictures = false;
                flushMessageThread();
                EXPECT_EQ (instance.toasts, toldAtRestore + 1) << "allocation " << n;

                const bool kept = whileShort == work.blob;
                if (kept)
                {
                    ++blobKept;
                }
                else
                {
                    ++nothingToKeepItIn;
                    EXPECT_TRUE (everyFromThen && n <= count.copy) << "allocation " << n << " of " << count.total << " (the copy is " << count.copy << "): the blob was not given back whole";
                    // The instance never held the project: its own pictures are not the project's.
                    EXPECT_TRUE (StateBlob::isUnsavedProject (whileShort.getData(), whileShort.getSize())) << "allocation " << n;
                }

                // Memory is back: the next save completes the restore, or still cannot give the
                // project it never received and says so again.
                juce::MemoryBlock resaved;
                runOn (thread, [&] { saved.write (resaved); });
                flushMessageThread();
                if (kept)
                {
                    EXPECT_EQ (instance.toasts, toldAtRestore + 1) << "allocation " << n << ": a save with memory to spare told the page of a failure";
                    EXPECT_TRUE (work.landed (instance)) << "allocation " << n;
                    EXPECT_EQ (pictureIdsIn (resaved), (std::vector<juce::String> { "a", "b", "c" })) << "allocation " << n;
                }
                else
                {
                    EXPECT_EQ (instance.toasts, toldAtRestore + 2) << "allocation " << n;
                    EXPECT_TRUE (StateBlob::isUnsavedProject (resaved.getData(), resaved.getSize())) << "allocation " << n;
                    EXPECT_TRUE (before.unchanged()) << "allocation " << n;
                }
            }
            // Each way out was taken, so each check above could fail.
            EXPECT_GT (landed, 0);
            EXPECT_GT (blobKept, 0);
            if (everyFromThen)
            {
                EXPECT_GT (nothingToKeepItIn, 0);
            }
            RecordProperty (std::string (nameOf (thread)) + (everyFromThen ? " exhausted" : " once"),
                            std::to_string (landed) + " landed, " + std::to_string (blobKept) + " blob kept, " + std::to_string (nothingToKeepItIn) + " nothing to keep it in");
        }
    }
}

TEST (SavedState, ARestoreThatCouldNotCompleteIsCompletedByTheNextSaveOrTheOpeningPageKeepingPicturesAddedSince)
{
    const RestoreWork work;
    const auto count = countRestore (HostThread::own, work.blob);
    ASSERT_GT (count.copy, 0);

    for (const bool pageOpens : { false, true })
    {
        SCOPED_TRACE (pageOpens ? "the page opens" : "a save");
        InstanceBeforeTheRestore before;
        auto& instance = before.instance;
        SavedState saved (instance);
        // Everything after the blob's copy fails: the restore cannot complete.
        runFailingAt (HostThread::own, count.copy + 1, true, [&] { saved.read (work.blob.getData(), (int) work.blob.getSize()); });
        flushMessageThread();
        ASSERT_TRUE (before.unchanged());
        // Not even the message could be made then: the saves below say it.
        const int toldAtRestore = instance.toasts;

        instance.addPicture ("new");

        // Still short of memory: each save says so again and gives the project as it came.
        instance.failingDisplayPictures = true;
        for (const int saves : { 1, 2 })
        {
            juce::MemoryBlock blob;
            runOnMessageThread ([&] { saved.write (blob); });
            EXPECT_EQ (blob, work.blob);
            EXPECT_EQ (instance.toasts, toldAtRestore + saves);
        }
        instance.failingDisplayPictures = false;

        if (pageOpens)
            runOnMessageThread ([&] { saved.completeUnfinishedRestore(); });
        juce::MemoryBlock blob;
        runOnMessageThread ([&] { saved.write (blob); });
        flushMessageThread();

        EXPECT_EQ (instance.toasts, toldAtRestore + 2);
        EXPECT_EQ (pictureIdsIn (blob), (std::vector<juce::String> { "a", "b", "c", "new" }));
        const auto contents = StateBlob::read (blob.getData(), blob.getSize());
        ASSERT_TRUE (contents && contents->jsonText);
        const auto records = nlohmann::json::parse (*contents->jsonText);
        EXPECT_EQ (records.size(), 4u);
        EXPECT_TRUE (records.contains ("new") && records.contains ("a"));
        EXPECT_TRUE (contents->savedParams != nullptr && contents->savedParams->getStringAttribute ("localTrackTitle") == "Drums");
    }
}

TEST (SavedStateShortage, ASaveThatRunsOutOfMemoryGivesTheWholeBlobOrTheUnsavedStateAndSaysSoOnce)
{
    juce::MemoryBlock unsaved;
    StateBlob::writeUnsavedProject (unsaved);

    const RestoreWork work;
    for (const auto thread : { HostThread::own, HostThread::message })
    {
        SCOPED_TRACE (nameOf (thread));
        FakeInstance instance;
        SavedState saved (instance);
        saved.read (work.blob.getData(), (int) work.blob.getSize());
        flushMessageThread();

        // Returns how many allocations the save made.
        const auto saveFailingAt = [&] (long n, juce::MemoryBlock& blob) {
            blob.setSize (3); // whatever the host passes in is replaced
            const auto counted = runFailingAt (thread, n, false, [&] { saved.write (blob); });
            flushMessageThread();
            return counted;
        };

        // A save changes the live tree (the selection); from the second one on, every save is alike.
        juce::MemoryBlock whole;
        saveFailingAt (std::numeric_limits<long>::max(), whole);
        const auto total = saveFailingAt (std::numeric_limits<long>::max(), whole);
        ASSERT_TRUE (work.landed (instance));
        ASSERT_GT (whole.getSize(), 3u);
        ASSERT_EQ (instance.toasts, 0);
        ASSERT_GT (total, 10);

        int wholeBlobs = 0, unsavedStates = 0;
        // A few past the total: a failure on a helper thread can move the count a little.
        for (long n = 1; n <= total + 20; ++n)
        {
            const int toastsBefore = instance.toasts;
            juce::MemoryBlock blob;
            saveFailingAt (n, blob);
            const int toasts = instance.toasts - toastsBefore;
            if (blob == whole)
            {
                ++wholeBlobs;
                EXPECT_EQ (toasts, 0) << "allocation " << n << ": a whole blob, yet the page was told of a failure";
                continue;
            }
            ++unsavedStates;
            EXPECT_EQ (blob, unsaved) << "allocation " << n << ": neither the whole blob nor the unsaved state";
            EXPECT_EQ (toasts, 1) << "allocation " << n << ": the page was not told once";
            EXPECT_EQ (instance.lastToastMessage(), SavedState::unsavedProjectMessage) << "allocation " << n;

            // Memory is back: the next save holds every picture again.
            juce::MemoryBlock next;
            saveFailingAt (std::numeric_limits<long>::max(), next);
            EXPECT_EQ (next, whole) << "allocation " << n;
        }
        // Every allocation up to the total failed once, and the last ones left the blob whole.
        EXPECT_GT (unsavedStates, 0);
        EXPECT_GT (wholeBlobs, 0);
        RecordProperty (nameOf (thread), std::to_string (total) + " allocations, " + std::to_string (unsavedStates) + " unsaved states");
    }
}

namespace
{
/** The outcome of restoring a blob into an instance that holds a picture and a title of its own. */
struct RestoreOfUnsavedState
{
    bool unchanged = false;
    std::string message;
};

RestoreOfUnsavedState restoreIntoAnotherInstance (const juce::MemoryBlock& blob)
{
    InstanceBeforeTheRestore before;
    SavedState saved (before.instance);
    saved.read (blob.getData(), (int) blob.getSize());
    flushMessageThread();
    // Only the page hears of it: no part of the instance is asked to change.
    bool onlyTold = true;
    for (const auto& call : before.instance.calls())
        onlyTold = onlyTold && (call == "pushToast" || call == "triggerChange toasts");
    return { before.unchanged() && onlyTold, before.instance.lastToastMessage() };
}
} // namespace

TEST (SavedState, ASaveThatCannotGiveTheProjectGivesAStateThatTheNextRestoreReports)
{
    struct Case
    {
        const char* name;
        /** Leaves the instance so that its next save cannot give the project. */
        std::function<void (FakeInstance&, SavedState&)> setUp;
        const char* toldAtSave;
    };
    const RestoreWork work;
    const Case cases[] = {
        { "no memory for the blob", [] (FakeInstance& instance, SavedState&) { instance.failingDisplayPictures = true; }, SavedState::unsavedProjectMessage },
        { "a restore that memory kept from keeping its project",
          [&work] (FakeInstance& instance, SavedState& saved) {
              // Listing what the restore replaces fails when it begins, when it prepares, and when it
              // is kept: the project cannot be tried again with the pictures added since.
              instance.failingStoredPictureIds = 3;
              saved.read (work.blob.getData(), (int) work.blob.getSize());
              flushMessageThread();
          },
          SavedState::unsavedProjectMessage },
    };

    juce::MemoryBlock unsaved;
    StateBlob::writeUnsavedProject (unsaved);
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        InstanceBeforeTheRestore before;
        auto& instance = before.instance;
        SavedState saved (instance);
        c.setUp (instance, saved);

        for (const int save : { 1, 2 })
        {
            juce::MemoryBlock blob;
            blob.setSize (5);
            runOnMessageThread ([&] { saved.write (blob); });
            flushMessageThread();
            EXPECT_EQ (blob, unsaved) << "save " << save;
            EXPECT_EQ (instance.lastToastMessage(), c.toldAtSave) << "save " << save;
        }

        // An older reader finds no tree, no JSON and no picture in it.
        const auto contents = StateBlob::read (unsaved.getData(), unsaved.getSize());
        ASSERT_TRUE (contents);
        EXPECT_EQ (contents->savedParams, nullptr);
        EXPECT_FALSE (contents->jsonText);
        EXPECT_TRUE (contents->pictures.empty());

        // The host appends its own bytes after the plug-in's; the restore still knows the state.
        juce::MemoryBlock withHostBytes (unsaved);
        withHostBytes.append ("VST3 host data", 14);
        for (const auto& reopened : { unsaved, withHostBytes })
        {
            const auto outcome = restoreIntoAnotherInstance (reopened);
            EXPECT_TRUE (outcome.unchanged);
            EXPECT_EQ (outcome.message, SavedState::lostProjectMessage);
        }
    }
}

TEST (SavedState, ARestoreKeptForLaterKeepsThePicturesAddedSinceWhenItsIdsCouldOnlyBeTakenAsItWasKept)
{
    const RestoreWork work;
    InstanceBeforeTheRestore before;
    auto& instance = before.instance;
    SavedState saved (instance);
    // Listing what the restore replaces fails when it begins and when it prepares: the restore
    // cannot complete, and is kept.
    instance.failingStoredPictureIds = 2;
    saved.read (work.blob.getData(), (int) work.blob.getSize());
    flushMessageThread();
    ASSERT_TRUE (before.unchanged());
    EXPECT_EQ (instance.lastToastMessage(), "An error occured");

    instance.addPicture ("new");
    juce::MemoryBlock blob;
    runOnMessageThread ([&] { saved.write (blob); });
    flushMessageThread();
    EXPECT_EQ (pictureIdsIn (blob), (std::vector<juce::String> { "a", "b", "c", "new" }));
}

TEST (SavedState, AKeptRestoreNeverLandsAfterARestoreThatBeganLater)
{
    const RestoreWork older;
    // A newer project, whose restore waits before it lands while the older one is retried.
    juce::MemoryBlock newer;
    {
        std::vector<StateBlob::PictureEntry> entries;
        entries.push_back ({ "x", toBlock (encodeJpeg (makePatternImage (20, 10))) });
        StateBlob::write (newer, R"(<savedParams mode="2" localTrackTitle="Bass" localFolderName="B"/>)",
                          R"({"x":{"description":null,"inserted_at":"2026-02-01T00:00:00Z","position":0,"type":"picture"}})", entries);
    }
    const auto count = countRestore (HostThread::own, older.blob);

    for (const bool pageOpens : { false, true })
    {
        SCOPED_TRACE (pageOpens ? "the page opens meanwhile" : "a save meanwhile");
        InstanceBeforeTheRestore before;
        auto& instance = before.instance;
        SavedState saved (instance);
        // Everything after the older blob's copy fails: that restore is kept to be tried again.
        runFailingAt (HostThread::own, count.copy + 1, true, [&] { saved.read (older.blob.getData(), (int) older.blob.getSize()); });
        flushMessageThread();
        ASSERT_TRUE (before.unchanged());

        std::promise<void> newerWaits, goOn;
        auto goOnSignal = goOn.get_future().share();
        instance.whileReadingFullSizePictures = [&] (const juce::String& folder) {
            if (folder != "B")
                return;
            newerWaits.set_value();
            goOnSignal.wait_for (std::chrono::seconds (60));
        };
        std::thread host ([&] { saved.read (newer.getData(), (int) newer.getSize()); });
        const bool waited = newerWaits.get_future().wait_for (std::chrono::seconds (60)) == std::future_status::ready;

        // Memory is back, and the older project is tried again while the newer one is on its way.
        juce::MemoryBlock meanwhile;
        runOnMessageThread ([&] {
            if (pageOpens)
                saved.completeUnfinishedRestore();
            else
                saved.write (meanwhile);
        });
        goOn.set_value();
        host.join();
        flushMessageThread();
        ASSERT_TRUE (waited);

        juce::MemoryBlock blob;
        runOnMessageThread ([&] { saved.write (blob); });
        flushMessageThread();
        EXPECT_EQ (pictureIdsIn (blob), std::vector<juce::String> { "x" });
        const auto contents = StateBlob::read (blob.getData(), blob.getSize());
        ASSERT_TRUE (contents && contents->savedParams != nullptr);
        EXPECT_EQ (contents->savedParams->getStringAttribute ("localTrackTitle"), "Bass");
    }
}
