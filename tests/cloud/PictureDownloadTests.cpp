/*
 * Checks how picture items of the selected track are fetched from the fake service into the
 * processor's picture store. It covers which items are requested, what is kept or dropped, how an
 * orientation-tagged JPEG yields two sizes, how repeat requests for one picture are merged, and
 * how a selection change voids queued work. DownloadTest builds a document with project p, version
 * v and tracks t1 and t2, and serves each picture's bytes at the URL its item names.
 * PicturePoolBlocker holds the picture pool so the test can inspect the job queue before any
 * download starts.
 */
#include "support/CloudProcessorTest.h"

#include "core/images/PictureCoding.h"
#include "core/images/PictureFixtures.h"

namespace varnolt::test
{
using nlohmann::json;

namespace
{
/** Keeps both threads of the picture pool busy until it is released (or destroyed), so that
    downloads wait in the queue meanwhile. The jobs share its state: a released job may still be
    inside the event's wait after the blocker has gone. */
struct PicturePoolBlocker
{
    // Held by the blocker and by each job through shared_ptr. `released` is a manual-reset event,
    // so one signal lets both waiting jobs out, and any later wait returns at once.
    struct State
    {
        juce::WaitableEvent released { true };
        // Counts the jobs that have entered runJob. The constructor waits until this reaches 2
        // before it returns.
        std::atomic<int> started { 0 };
    };

    struct Job : juce::ThreadPoolJob
    {
        explicit Job (std::shared_ptr<State> s) : juce::ThreadPoolJob ("blocker"), state (std::move (s)) {}
        // Blocks the pool thread it runs on until `released` is signalled, then finishes.
        JobStatus runJob() override
        {
            ++state->started;
            state->released.wait();
            return jobHasFinished;
        }
        std::shared_ptr<State> state;
    };

    explicit PicturePoolBlocker (OnDemandThreadPool& pool)
    {
        pool.addJob (new Job (state), true);
        pool.addJob (new Job (state), true);
        // If both jobs never start, the test records a failure but carries on. Downloads could
        // then run before the test looks at the queue.
        EXPECT_TRUE (eventually ([this] { return state->started.load() == 2; }));
    }

    // Releasing here means a test that leaves early, or ends a blocker's scope, never leaves the
    // pool stuck.
    ~PicturePoolBlocker() { release(); }
    void release() { state->released.signal(); }

    std::shared_ptr<State> state = std::make_shared<State>();
};

juce::MemoryBlock blockOf (const Bytes& bytes) { return toBlock (bytes); }

struct DownloadTest : CloudProcessorTest
{
    // Builds one track item whose `url.full` points at /files/<id>.jpg on the fake service.
    // Passing a type other than "picture", such as "audio", shows that non-picture items are
    // skipped.
    json item (const std::string& id, const char* type = "picture")
    {
        return { { "id", id }, { "type", type }, { "url", { { "full", service.url ("/files/" + juce::String (id) + ".jpg").toStdString() } } } };
    }

    // Track t2 is an empty object unless items are given, so a test can switch to a track with no
    // pictures.
    json documentWith (json t1Items, json t2Items = json::object())
    {
        json doc;
        doc["projects"]["p"]["versions"]["v"]["tracks"]["t1"] = { { "id", "t1" }, { "items", std::move (t1Items) } };
        doc["projects"]["p"]["versions"]["v"]["tracks"]["t2"] = { { "id", "t2" }, { "items", std::move (t2Items) } };
        return doc;
    }

    // Cloud mode is entered and project p and version v are selected before each test, so choosing
    // a track is all that is left.
    void SetUp() override
    {
        enterCloudMode();
        setTreeText (StateIds::selectedProjectId, "p");
        setTreeText (StateIds::selectedVersionId, "v");
    }

    void useDocument (const json& doc)
    {
        processor().getCloudSession().replaceProjects (doc);
    }

    // Serves the bytes at the same /files/<id>.jpg path that item() writes into the document.
    void putPicture (const juce::String& id, const Bytes& bytes) { service.putFile (id + ".jpg", blockOf (bytes), "image/jpeg"); }

    void selectTrack (const juce::String& id)
    {
        runOnMessageThread ([&] { processor().selectTrack (id); });
    }

    // Returns the keys in the map's iteration order, so the tests' comparisons depend on that
    // order.
    std::vector<juce::String> idsIn (const PictureMap<juce::Image>& map)
    {
        std::vector<juce::String> ids;
        for (const auto& entry : map)
            ids.push_back (entry.first);
        return ids;
    }
};
} // namespace

TEST_F (DownloadTest, ATracksPicturesAreDownloadedAndPicturesThatLeftItDropped)
{
    const auto bytes = encodeJpeg (makePatternImage (40, 30));
    for (const auto* id : { "a", "b", "c", "n" })
        putPicture (id, bytes);
    useDocument (documentWith ({ { "a", item ("a") }, { "b", item ("b") }, { "c", item ("c") }, { "n", item ("n", "audio") } }));

    setTreeText (StateIds::selectedTrackId, "t1");
    // Before syncing, b already has a 4×4 display-size picture and "old", which is not in t1, has
    // both sizes. The sync must keep the first and drop the second.
    const auto heldDisplaySize = jpegDataUrlOf (makeSolidImage (4, 4, juce::Colours::red));
    processor().getPictureStore().storeDisplayPictures ({ { "b", heldDisplaySize } });
    processor().getPictureStore().storeDownloaded ("old", heldDisplaySize, heldDisplaySize);
    runOnMessageThread ([&] { processor().syncPicturesFromSelectedTrack(); });
    settle();

    for (const auto* id : { "a", "b", "c" })
        EXPECT_EQ (countRequests ("GET", "/files/" + juce::String (id) + ".jpg"), 1u) << id;
    EXPECT_EQ (countRequests ("GET", "/files/n.jpg"), 0u);

    EXPECT_EQ (idsIn (processor().getPictureStore().displayImages()), (std::vector<juce::String> { "a", "b", "c" }));
    EXPECT_EQ (idsIn (processor().getPictureStore().fullSizeImages()), (std::vector<juce::String> { "a", "b", "c" }));
    const auto displayDataUrls = processor().getPictureStore().displayDataUrls();
    const auto fullSizeDataUrls = processor().getPictureStore().fullSizeDataUrls();
    EXPECT_EQ (displayDataUrls.count ("old"), 0u);
    EXPECT_EQ (fullSizeDataUrls.count ("old"), 0u);
    EXPECT_EQ (displayDataUrls.at ("b"), heldDisplaySize) << "a display-size picture stays as it was";
    EXPECT_TRUE (fullSizeDataUrls.at ("b").startsWith (PictureCoding::jpegDataUrlPrefix));
}

// Once every picture of the track is held in full size, a second sync sends no request at all.
TEST_F (DownloadTest, APictureHeldInFullSizeIsNotDownloadedAgain)
{
    putPicture ("a", encodeJpeg (makePatternImage (8, 8)));
    useDocument (documentWith ({ { "a", item ("a") } }));
    selectTrack ("t1");
    settle();
    service.clearRequests();

    runOnMessageThread ([&] { processor().syncPicturesFromSelectedTrack(); });
    settle();
    EXPECT_TRUE (service.requests().empty());
}

// The 4032×3024 image carries EXIF orientation 6, so the stored full image is 3024 wide and 4032
// high. The display image is 850 wide, and its height scales in proportion: 850·4032/3024 ≈
// 1133.3, which the test expects as 1134. The full-size data URL keeps the downloaded bytes
// exactly, EXIF segment included, while the display one is a new JPEG.
TEST_F (DownloadTest, AnUprightTurnedJpegGivesBothSizesAndKeepsTheDownloadedBytes)
{
    const auto bytes = withSegments (encodeJpeg (makePatternImage (4032, 3024)), { makeExifApp1 (6, true) });
    putPicture ("a", bytes);
    useDocument (documentWith ({ { "a", item ("a") } }));
    selectTrack ("t1");
    settle();

    const auto full = processor().getPictureStore().fullSizeImages().at ("a");
    const auto display = processor().getPictureStore().displayImages().at ("a");
    EXPECT_EQ (full.getWidth(), 3024);
    EXPECT_EQ (full.getHeight(), 4032);
    EXPECT_EQ (display.getWidth(), 850);
    EXPECT_EQ (display.getHeight(), 1134);
    EXPECT_EQ (processor().getPictureStore().fullSizeDataUrls().at ("a"), toDataUrl (bytes));
    EXPECT_TRUE (processor().getPictureStore().displayDataUrls().at ("a").startsWith (PictureCoding::jpegDataUrlPrefix));
}

TEST_F (DownloadTest, TwoRequestsForOnePictureMakeOneJob)
{
    putPicture ("a", encodeJpeg (makePatternImage (8, 8)));
    useDocument (documentWith ({ { "a", item ("a") } }));
    setTreeText (StateIds::selectedTrackId, "t1");

    PicturePoolBlocker blocker (processor().getCloudSession().getPicturesPool());
    runOnMessageThread ([&] {
        processor().downloadPicture ("a");
        processor().downloadPicture ("a");
        processor().downloadPicture ("b");
    });
    // 4 jobs are queued: the two blockers, one for "a" however often it was asked for, and one for
    // "b". "b" is queued even though no item has that id.
    const auto names = processor().getCloudSession().getPicturesPool().getNamesOfAllJobs (false);
    EXPECT_EQ (names.size(), 4);
    EXPECT_EQ (std::count (names.begin(), names.end(), juce::String ("a")), 1);
    blocker.release();
    settle();
    EXPECT_EQ (countRequests ("GET", "/files/a.jpg"), 1u);
}

TEST_F (DownloadTest, ASelectionChangedBeforeTheDownloadRunsLeavesEverythingAlone)
{
    for (const auto* id : { "a", "b", "c" })
        putPicture (id, encodeJpeg (makePatternImage (8, 8)));
    const auto doc = documentWith ({ { "a", item ("a") }, { "b", item ("b") }, { "c", item ("c") } });
    useDocument (doc);

    {
        PicturePoolBlocker blocker (processor().getCloudSession().getPicturesPool());
        selectTrack ("t1");
        // Selecting t1 queues one job per picture (a, b, c) behind the two blockers, giving 5.
        EXPECT_EQ (processor().getCloudSession().getPicturesPool().getNumJobs(), 5);
        // The selection moves to t2 while the downloads still wait. When the blocker's scope ends
        // and the jobs run, they fetch nothing, store nothing and leave the document as it was.
        selectTrack ("t2");
    }
    settle();

    EXPECT_TRUE (service.requests().empty()) << service.requests().dump();
    EXPECT_TRUE (idsIn (processor().getPictureStore().fullSizeImages()).empty());
    EXPECT_EQ (projects(), doc);
}
} // namespace varnolt::test
