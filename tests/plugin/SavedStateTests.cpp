#include "support/AllocationControl.h"
#include "core/BareStateTree.h"
#include "core/PictureFixtures.h"

#include "core/StateBlob.h"
#include "plugin/SavedState.h"

#include <gtest/gtest.h>

#include <limits>
#include <mutex>
#include <set>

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
        record (juce::String ("clearSelection ") + whichTree (tree));
        for (const auto* id : { &StateIds::selectedProjectId, &StateIds::selectedVersionId, &StateIds::selectedTrackId })
            tree.setProperty (*id, juce::String(), nullptr);
    }
    void resetPictureProperties (juce::ValueTree tree) override { record (juce::String ("resetPictureProperties ") + whichTree (tree)); }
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
        const std::scoped_lock lock (mutex);
        StoredPictureIds ids;
        for (const auto& entry : dataUrls)
            ids.display.insert (entry.first);
        for (const auto& entry : metadata)
            ids.records.insert (entry.first);
        return ids;
    }
    void replaceDisplayPictures (PictureMap<juce::String> restored, const StoredPictureIds& replaced) override
    {
        record ("replaceDisplayPictures " + juce::String ((int) restored.size()));
        const std::scoped_lock lock (mutex);
        for (const auto& [id, dataUrl] : dataUrls)
            if (replaced.display.count (id) == 0)
                restored.emplace (id, dataUrl);
        dataUrls = std::move (restored);
    }
    void replacePicturesMetadata (PictureMap<PictureMeta> records, const StoredPictureIds& replaced) override
    {
        record ("replacePicturesMetadata");
        const std::scoped_lock lock (mutex);
        for (const auto& [id, record] : metadata)
            if (replaced.records.count (id) == 0)
                records.emplace (id, record);
        metadata = std::move (records);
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

    void setCurrentMode (Mode mode) override { record ("setCurrentMode " + juce::String (toValue (mode))); }
    void enableLocalAsync() override { record ("enableLocalAsync"); }
    void disableLocalAsync() override { record ("disableLocalAsync"); }
    void updateSelectedAccount() override
    {
        // It must see the restored tree's account.
        record ("updateSelectedAccount " + stateTree().getProperty (StateIds::selectedUserAccountId).toString());
    }
    void rescheduleTimer (bool force) override { record (juce::String ("rescheduleTimer ") + (force ? "forced" : "unforced")); }
    void reloadLocalPictures() override { record ("reloadLocalPictures"); }
    void returnFreedMemoryLater() override { record ("returnFreedMemoryLater"); }

    // InstanceEvents
    void triggerChange() override { record ("triggerChange"); }
    void triggerChange (const char* name) override { record (juce::String ("triggerChange ") + name); }
    void pushToast (nlohmann::json) override { record ("pushToast"); }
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

private:
    void record (const juce::String& call)
    {
        const std::scoped_lock lock (mutex);
        log.add (call);
    }

    const char* whichTree (const juce::ValueTree& tree)
    {
        // Saving runs on the message thread in these tests, so the live tree may be compared.
        return tree == bare.tree().live() ? "live" : "copy";
    }

    std::recursive_mutex mutex;
    juce::StringArray log;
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

TEST (SavedState, ARestoreSetsTheModeThenFilesPicturesThenNotifies)
{
    struct Case
    {
        const char* name;
        juce::String xml;
        int liveMode;
        juce::StringArray calls;
    };
    const juce::StringArray picturesAndNotifications { "replaceDisplayPictures 0", "triggerChange", "triggerChange pictures" };
    const auto join = [] (juce::StringArray a, const juce::StringArray& b) { a.addArray (b); return a; };

    const Case cases[] = {
        { "local", R"(<savedParams mode="2"/>)", 1,
          join (join ({ "setCurrentMode 2", "enableLocalAsync", "rescheduleTimer unforced" }, picturesAndNotifications), { "reloadLocalPictures" }) },
        { "cloud", R"(<savedParams mode="1" selectedUserAccountId="acct"/>)", 2,
          join ({ "setCurrentMode 1", "disableLocalAsync", "updateSelectedAccount acct", "rescheduleTimer unforced" }, picturesAndNotifications) },
        { "another number reads as cloud", R"(<savedParams mode="7"/>)", 2,
          join ({ "setCurrentMode 1", "disableLocalAsync", "updateSelectedAccount ", "rescheduleTimer unforced" }, picturesAndNotifications) },
        { "another root keeps the live local tree", R"(<other mode="1"/>)", 2, join (picturesAndNotifications, { "reloadLocalPictures" }) },
        { "another root keeps the live cloud tree", R"(<other mode="2"/>)", 1, picturesAndNotifications },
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

TEST (SavedState, ARestoreOfPicturesAsksForTheFreedMemoryLastEvenWhenNoneDecodes)
{
    struct Case
    {
        const char* name;
        const char* xml;
        bool decodable;
        juce::StringArray lastCalls;
    };
    const Case cases[] = {
        { "local", R"(<savedParams mode="2"/>)", true, { "replaceDisplayPictures 1", "triggerChange", "triggerChange pictures", "reloadLocalPictures", "returnFreedMemoryLater" } },
        { "cloud", R"(<savedParams mode="1"/>)", true, { "replaceDisplayPictures 1", "triggerChange", "triggerChange pictures", "returnFreedMemoryLater" } },
        { "nothing decodes", R"(<savedParams mode="1"/>)", false, { "replaceDisplayPictures 0", "triggerChange", "triggerChange pictures", "returnFreedMemoryLater" } },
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
        const auto calls = instance.calls();
        ASSERT_GE (calls.size(), c.lastCalls.size()) << c.name;
        EXPECT_EQ (juce::StringArray (calls.begin() + (calls.size() - c.lastCalls.size()), c.lastCalls.size()), c.lastCalls) << c.name;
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
};
} // namespace

constexpr auto smallestFailingAllocation = allocations::smallestFailing;

TEST (SavedState, RunningOutOfMemoryAnywhereInARestoreKeepsEveryPictureOrTheBlobAsItCame)
{
    const RestoreWork work;
    const auto restoreFailingAt = [&] (long n, bool everyFromThen, FakeInstance& instance, juce::MemoryBlock& resaved) {
        SavedState saved (instance);
        allocations::fail (n, everyFromThen, smallestFailingAllocation);
        saved.read (work.blob.getData(), (int) work.blob.getSize());
        const auto counted = allocations::stopFailing();
        flushMessageThread();
        runOnMessageThread ([&] { saved.write (resaved); });
        return counted;
    };

    // How many allocations a restore makes when none fails.
    long total = 0;
    {
        FakeInstance instance;
        juce::MemoryBlock resaved;
        total = restoreFailingAt (std::numeric_limits<long>::max(), false, instance, resaved);
        ASSERT_TRUE (work.restoredEveryPicture (instance));
        EXPECT_FALSE (instance.calls().contains ("pushToast"));
    }
    ASSERT_GT (total, 20);

    for (const bool everyFromThen : { false, true })
    {
        int everyPicture = 0, blobAsItCame = 0, nothingLeftToKeepItIn = 0;
        // A few past the total: a failure on a helper thread can move the count a little.
        for (long n = 1; n <= total + 20; ++n)
        {
            FakeInstance instance;
            juce::MemoryBlock resaved;
            restoreFailingAt (n, everyFromThen, instance, resaved);

            if (resaved == work.blob)
            {
                ++blobAsItCame;
                if (! everyFromThen)
                {
                    EXPECT_TRUE (instance.calls().contains ("pushToast")) << "allocation " << n << ": the page was not told";
                }
            }
            else if (work.restoredEveryPicture (instance))
            {
                ++everyPicture;
            }
            else if (everyFromThen)
            {
                // Memory ran out for good before even a copy of the blob could be made.
                ++nothingLeftToKeepItIn;
            }
            else
            {
                ADD_FAILURE() << "a failure of allocation " << n << " of " << total << " lost pictures";
            }
        }
        // Both ways out were taken, so either check above could fail.
        EXPECT_GT (everyPicture, 0) << (everyFromThen ? "exhausted" : "once");
        EXPECT_GT (blobAsItCame, 0) << (everyFromThen ? "exhausted" : "once");
        RecordProperty (everyFromThen ? "exhaustedOutcomes" : "onceOutcomes",
                        std::to_string (everyPicture) + " every picture, " + std::to_string (blobAsItCame) + " blob as it came, "
                            + std::to_string (nothingLeftToKeepItIn) + " nothing left");
    }
}

TEST (SavedState, ASaveThatRunsOutOfMemoryGivesTheWholeBlobOrNothing)
{
    const RestoreWork work;
    FakeInstance instance;
    SavedState saved (instance);
    saved.read (work.blob.getData(), (int) work.blob.getSize());
    flushMessageThread();

    // On a host thread of its own, as hosts that save in the background do.
    const auto saveFailingAt = [&] (long n, juce::MemoryBlock& blob) {
        blob.setSize (3); // whatever the host passes in is replaced
        allocations::fail (n, false, smallestFailingAllocation);
        saved.write (blob);
        allocations::stopFailing();
        flushMessageThread();
    };

    // A save changes the live tree (the selection); from the second one on, every save is alike.
    juce::MemoryBlock whole;
    saveFailingAt (std::numeric_limits<long>::max(), whole);
    saveFailingAt (std::numeric_limits<long>::max(), whole);
    ASSERT_TRUE (work.restoredEveryPicture (instance));
    ASSERT_GT (whole.getSize(), 3u);

    int wholeBlobs = 0, nothing = 0;
    for (long n = 1; n <= 200; ++n)
    {
        const auto toastsBefore = instance.calls().size();
        juce::MemoryBlock blob;
        saveFailingAt (n, blob);
        if (blob == whole)
        {
            ++wholeBlobs;
        }
        else
        {
            ++nothing;
            EXPECT_EQ (blob.getSize(), 0u) << "allocation " << n << ": half a blob";
            EXPECT_TRUE (instance.calls().contains ("pushToast")) << "allocation " << n << ": the page was not told";
            EXPECT_GT (instance.calls().size(), toastsBefore);
        }
    }
    EXPECT_GT (nothing, 0);
    EXPECT_GT (wholeBlobs, 0);
}
