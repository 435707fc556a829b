// The page's calls, the viewer and a rotation with the n-th allocation failing on every thread:
// the page always hears how its call went, and the instance works once memory is back.

#include "EditorTestSupport.h"

#include "core/images/DecodedPictureCache.h"
#include "core/threads/OnDemandThreadPool.h"
#include "core/state/StateBlob.h"
#include "editor/NativeFunctions.h"
#include "support/AllocationControl.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <set>

namespace
{
using namespace varnolt;
using namespace varnolt::test;

/** Runs a sweep step until a run sees no failure; far more runs than any call allocates means
    something else keeps allocating. */
constexpr long mostAllocations = 20000;

/** Holds every thread of a pool until released: the work a call queues waits until the failing
    has stopped, so the sweep stays on the message thread. */
class HeldPool
{
public:
    HeldPool (OnDemandThreadPool& pool, int threads)
    {
        for (int i = 0; i < threads; ++i)
            pool.addJob ([state = state] {
                ++state->holding;
                auto* job = OnDemandThreadPool::currentJob();
                while (! state->released.load() && (job == nullptr || ! job->shouldExit()))
                    juce::Thread::sleep (2);
            });
        for (int i = 0; i < 5000 && state->holding.load() < threads; ++i)
            juce::Thread::sleep (2);
    }

    ~HeldPool() { state->released = true; }

    HeldPool (const HeldPool&) = delete;
    HeldPool& operator= (const HeldPool&) = delete;

private:
    struct State
    {
        std::atomic<int> holding { 0 };
        std::atomic<bool> released { false };
    };
    std::shared_ptr<State> state = std::make_shared<State>();
};

void waitUntilIdle (OnDemandThreadPool& pool)
{
    for (int i = 0; i < 3000 && pool.getNumJobs() > 0; ++i)
        juce::Thread::sleep (5);
}

/** What one call of a native function gave the page. */
struct PageCall
{
    int replies = 0;
    juce::var reply;
    bool escaped = false;
    bool anyFailed = false;
    /** Events that were lost during the call, as asked. */
    int eventsLost = 0;
    std::vector<std::pair<juce::String, juce::String>> events;

    bool repliedTrue() const { return replies == 1 && reply.isBool() && (bool) reply; }
    bool repliedFalse() const { return replies == 1 && reply.isBool() && ! (bool) reply; }

    juce::StringArray eventNames() const
    {
        juce::StringArray names;
        for (const auto& event : events)
            names.add (event.first);
        return names;
    }

    bool errorToast (const char* message) const
    {
        for (const auto& [name, payload] : events)
            if (name == "displayToast")
            {
                const auto toast = nlohmann::json::parse (payload.toStdString(), nullptr, false);
                if (toast.is_object() && toast.value ("type", "") == "error" && toast.value ("message", "") == message)
                    return true;
            }
        return false;
    }

    /** The toasts of a picture's file that could not be written or turned: the picture itself
        is stored or turned all the same. */
    bool pictureFileErrorToast() const
    {
        return errorToast ("An error occured while saving the picture locally")
            || errorToast ("An error occured while rotating the local picture file");
    }

    bool anyErrorToast() const
    {
        for (const auto& [name, payload] : events)
            if (name == "displayToast" && payload.contains ("\"error\""))
                return true;
        return false;
    }
};

/** An editor in local mode whose events are recorded, with three pictures that have files in a
    private picture folder and a full-size copy; the page's calls are made as the bridge makes
    them, on the message thread. */
class PageWithPictures
{
public:
    PageWithPictures()
    {
        // Cloud work that a call queues gets a quick refusal, not a wait on the real service.
        ::setenv ("VARNOLT_SERVICE_URL", "http://127.0.0.1:9", 1);
        page.emplace();
        root.createDirectory();
        auto& settings = *processor().getSettings().getUserSettings();
        settings.setValue ("localSaveFolder", root.getFullPathName());
        settings.setValue ("localSave", "1");
        settings.setValue ("resize", "1");
        runOnMessageThread ([this] { functions = page->editor->buildWebViewOptions().getNativeFunctions(); });

        EXPECT_TRUE (call ("toggleMode", argsOf (2)).repliedTrue());
        for (const auto* id : { "p1", "p2", "p3" })
            EXPECT_TRUE (addPicture (id));
        processor().getPictureStore().reloadLocalPictures();
        flushMessageThread();
        EXPECT_EQ (processor().getPictureStore().fullSizeDataUrls().size(), 3u);
    }

    ~PageWithPictures()
    {
        waitUntilIdle (processor().getCloudSession().getJobsPool());
        page.reset();
        root.deleteRecursively();
    }

    VarnoltAudioProcessor& processor() { return *page->processor; }
    VarnoltAudioProcessorEditor& editor() { return *page->editor; }
    PictureStore& store() { return processor().getPictureStore(); }

    /** A picture the user picks: wider than high, so that a quarter turn shows. */
    static juce::String pictureDataUrl() { return jpegDataUrlOf (makeGradientImage (40, 30)); }

    bool addPicture (const juce::String& id) { return call ("addLocalPicture", argsOf (id, pictureDataUrl())).repliedTrue(); }

    /** Calls a native function; with failAt, that allocation of the call fails on any thread, and
        the first eventsToLose events that the page is sent during the call are lost. */
    PageCall call (const juce::String& name, const Args& args, std::optional<long> failAt = std::nullopt, int eventsToLose = 0)
    {
        auto& cloud = processor().getCloudSession();
        waitUntilIdle (cloud.getJobsPool());
        waitUntilIdle (cloud.getPicturesPool());
        const HeldPool jobs (cloud.getJobsPool(), 1), pictures (cloud.getPicturesPool(), 2);

        PageCall made;
        runOnMessageThread ([&] {
            const auto& function = functions.at (juce::Identifier (name));
            page->sink.events.clear();
            page->sink.refuseNext = eventsToLose;
            const juce::WebBrowserComponent::NativeFunctionCompletion complete = [&made] (juce::var result) {
                ++made.replies;
                made.reply = result;
            };
            if (failAt)
                allocations::fail (*failAt, false, allocations::smallestFailing, allocations::Threads::all);
            try
            {
                function (args, complete);
            }
            catch (...)
            {
                made.escaped = true;
            }
            if (failAt)
            {
                allocations::stopFailing();
                made.anyFailed = allocations::anyFailed();
            }
            made.eventsLost = eventsToLose - page->sink.refuseNext;
            page->sink.refuseNext = 0;
            made.events = page->sink.events;
        });
        return made;
    }

    /** How many allocations that may fail here the guard of the page's calls makes around a
        function that does nothing: what a sweep counts beyond that, the function's own code made. */
    long guardAllocations()
    {
        long counted = 0;
        runOnMessageThread ([&] {
            const auto guarded = guardNativeFunction ([] (const Args&, juce::WebBrowserComponent::NativeFunctionCompletion complete) { complete (true); },
                                                      editor());
            allocations::fail (std::numeric_limits<long>::max(), false, allocations::smallestFailing, allocations::Threads::all);
            guarded ({}, [] (juce::var) {});
            counted = allocations::stopFailing();
        });
        return counted;
    }

    /** The saved state holds every picture the store holds, each with its record. */
    void expectTheSaveHoldsEveryPicture()
    {
        juce::MemoryBlock blob;
        processor().getStateInformation (blob);
        const auto contents = StateBlob::read (blob.getData(), blob.getSize());
        ASSERT_TRUE (contents.has_value());
        std::set<juce::String> saved;
        for (const auto& picture : contents->pictures)
            saved.insert (picture.id);
        std::set<juce::String> stored;
        for (const auto& [id, dataUrl] : store().displayDataUrls())
            stored.insert (id);
        EXPECT_EQ (saved, stored);
        ASSERT_TRUE (contents->jsonText.has_value());
        const auto records = nlohmann::json::parse (*contents->jsonText, nullptr, false);
        for (const auto& id : stored)
            EXPECT_TRUE (records.is_object() && records.contains (id.toStdString())) << id;
    }

    /** Once memory is back: a picture added is stored, and the next save holds every picture. */
    void expectTheInstanceWorks (const juce::String& newId)
    {
        ASSERT_TRUE (addPicture (newId)) << "a picture added after the failure";
        EXPECT_EQ (store().metadata().count (newId), 1u);
        expectTheSaveHoldsEveryPicture();
        runOnMessageThread ([&] { store().deletePicture (newId); });
    }

private:
    juce::TemporaryFile rootFolder { "pictures" };

public:
    const juce::File root = rootFolder.getFile();

private:
    std::optional<EditorFixture> page;
    std::map<juce::Identifier, juce::WebBrowserComponent::NativeFunction> functions;
};

//==============================================================================
/** One native function: whether its own code allocates (beyond the guard around it) in a build
    where every allocation may fail, its arguments, what to set up before each call, and whether a
    call did all of its work. */
struct FunctionCase
{
    const char* name;
    bool allocates;
    std::function<Args (PageWithPictures&)> args;
    std::function<void (PageWithPictures&)> prepare;
    std::function<bool (PageWithPictures&)> done;
};

// The function's name is what CTest names each row by.
void PrintTo (const FunctionCase& c, std::ostream* out) { *out << c.name; }

juce::var treeProperty (PageWithPictures& page, const juce::Identifier& id)
{
    juce::var value;
    runOnMessageThread ([&] { value = page.processor().getStateTree().getProperty (id); });
    return value;
}

const auto nothingToPrepare = [] (PageWithPictures&) {};
const auto nothingToSee = [] (PageWithPictures&) { return true; };
const auto noArguments = [] (PageWithPictures&) { return Args(); };

/** The picture p1's display-size width before the call: a quarter turn swaps it. */
int widthBeforeTurn = 0;

const FunctionCase functionCases[] = {
    { "sendAppProperties", true, noArguments, nothingToPrepare, nothingToSee },
    { "sendStatus", true, noArguments, nothingToPrepare, nothingToSee },
    { "sendParameters", true, noArguments, nothingToPrepare, nothingToSee },
    { "sendProjects", true, noArguments, nothingToPrepare, nothingToSee },
    { "syncProjects", true, noArguments, nothingToPrepare, nothingToSee },
    { "sendLocalPictures", true, noArguments, nothingToPrepare, nothingToSee },
    { "loginWithToken", true, [] (PageWithPictures&) { return argsOf ("a-token"); }, nothingToPrepare,
      [] (PageWithPictures& p) { return p.processor().getSettings().readValue ("userToken") == "a-token"; } },
    { "logout", true, noArguments, nothingToPrepare, nothingToSee },
    // From cloud mode, signed in: local mode with pictures would refuse the switch and do nothing.
    { "toggleMode", true, [] (PageWithPictures&) { return argsOf (2); },
      [] (PageWithPictures& p) {
          runOnMessageThread ([&] {
              p.processor().getStateTree().setProperty (StateIds::mode, 1);
              p.processor().getCloudSession().adoptMode (Mode::cloud);
              p.processor().getCloudSession().setStatusValue ("logged", true);
          });
      },
      [] (PageWithPictures& p) { return (int) treeProperty (p, StateIds::mode) == 2; } },
    { "editAppProperty", true, [] (PageWithPictures&) { return argsOf ("resizeMaxDimensionLocal", 1500); },
      // On the message thread, where a report of the settings file may reopen it meanwhile.
      [] (PageWithPictures& p) { runOnMessageThread ([&] { p.processor().getSettings().getUserSettings()->setValue ("resizeMaxDimensionLocal", "2268"); }); },
      [] (PageWithPictures& p) { return p.processor().getSettings().readValue ("resizeMaxDimensionLocal") == "1500"; } },
    { "resizeEditor", true, [] (PageWithPictures&) { return argsOf (900, 700); },
      [] (PageWithPictures& p) { runOnMessageThread ([&] { p.editor().setSize (1000, 684); }); },
      [] (PageWithPictures& p) {
          flushMessageThread();
          bool resized = false;
          runOnMessageThread ([&] { resized = p.editor().getWidth() == 900 && p.editor().getHeight() == 700; });
          return resized;
      } },
    { "setSelectedProjectId", true, [] (PageWithPictures&) { return argsOf ("project-1"); }, nothingToPrepare,
      [] (PageWithPictures& p) { return treeProperty (p, StateIds::selectedProjectId).toString() == "project-1"; } },
    { "setSelectedVersionId", true, [] (PageWithPictures&) { return argsOf ("version-1"); }, nothingToPrepare,
      [] (PageWithPictures& p) { return treeProperty (p, StateIds::selectedVersionId).toString() == "version-1"; } },
    { "setSelectedTrackId", true, [] (PageWithPictures&) { return argsOf ("track-1"); }, nothingToPrepare, nothingToSee },
    { "setLocalTrackTitle", true, [] (PageWithPictures&) { return argsOf ("Lead vocals"); },
      [] (PageWithPictures& p) { runOnMessageThread ([&] { p.processor().getStateTree().setProperty (StateIds::localTrackTitle, "Drums"); }); },
      [] (PageWithPictures& p) { return treeProperty (p, StateIds::localTrackTitle).toString() == "Lead vocals"; } },
    { "editLocalDescription", true, [] (PageWithPictures&) { return argsOf ("p2", "On the desk"); },
      [] (PageWithPictures& p) { runOnMessageThread ([&] { p.store().setPictureDescription ("p2", {}); }); },
      [] (PageWithPictures& p) { return p.store().metadata().at ("p2").description == std::optional<juce::String> ("On the desk"); } },
    { "deleteLocalPicture", true, [] (PageWithPictures&) { return argsOf ("victim"); },
      [] (PageWithPictures& p) {
          if (p.store().metadata().count ("victim") == 0)
          {
              EXPECT_TRUE (p.addPicture ("victim"));
          }
      },
      [] (PageWithPictures& p) {
          return p.store().metadata().count ("victim") == 0 && p.store().displayDataUrls().count ("victim") == 0
              && p.root.findChildFiles (juce::File::findFiles, true, "*victim*").isEmpty();
      } },
    { "rotateLocalPicture", true, [] (PageWithPictures&) { return argsOf ("p1", true); },
      [] (PageWithPictures& p) { widthBeforeTurn = p.store().displayImages().at ("p1").getWidth(); },
      [] (PageWithPictures& p) { return p.store().displayImages().at ("p1").getHeight() == widthBeforeTurn; } },
    { "moveLocalPictureToPosition", true, [] (PageWithPictures&) { return argsOf ("p3", 0); },
      [] (PageWithPictures& p) { runOnMessageThread ([&] { p.store().movePicture ("p3", 2); }); },
      [] (PageWithPictures& p) { return p.store().metadata().at ("p3").position == 0 && p.store().metadata().at ("p1").position == 1; } },
    { "addLocalPicture", true, [] (PageWithPictures&) { return argsOf ("added", PageWithPictures::pictureDataUrl()); },
      [] (PageWithPictures& p) { runOnMessageThread ([&] { p.store().deletePicture ("added"); }); },
      [] (PageWithPictures& p) {
          return p.store().metadata().count ("added") == 1 && p.store().displayDataUrls().count ("added") == 1
              && p.root.findChildFiles (juce::File::findFiles, true, "*added*").size() == 1;
      } },
    { "onlineLocalPictureReceived", true,
      [] (PageWithPictures&) {
          auto payload = std::make_unique<juce::DynamicObject>();
          payload->setProperty ("id", "pushed");
          payload->setProperty ("url", "http://127.0.0.1:9/pushed.jpg");
          return argsOf (juce::var (payload.release()));
      },
      nothingToPrepare, nothingToSee },
    { "downloadPicture", true, [] (PageWithPictures&) { return argsOf ("p1"); }, nothingToPrepare, nothingToSee },
    { "openInFullscreen", true, [] (PageWithPictures&) { return argsOf ("p1"); },
      [] (PageWithPictures& p) { runOnMessageThread ([&] { p.editor().closeFullscreenWindow(); }); },
      [] (PageWithPictures& p) {
          bool shown = false;
          runOnMessageThread ([&] { shown = p.editor().getFullScreenImageWindow().isShowing(); });
          return shown;
      } },
    // Hiding the viewer allocates nothing: only the guard's allocations are swept.
    { "closeFullscreen", false, noArguments,
      [] (PageWithPictures& p) { runOnMessageThread ([&] { p.editor().openPictureInFullscreen ("p2"); }); },
      [] (PageWithPictures& p) {
          bool hidden = false;
          runOnMessageThread ([&] { hidden = ! p.editor().getFullScreenImageWindow().isVisible(); });
          return hidden;
      } },
    // An address that is refused after its checks: the system's opener is not started from a test.
    { "openToExternal", true, [] (PageWithPictures& p) { return argsOf ("file://" + p.root.getChildFile ("missing.jpeg").getFullPathName()); },
      nothingToPrepare, nothingToSee },
};
// createProject, createTrack and editPictureDescription wait for the service off the message
// thread: the cloud edits' own sweep covers them.

class PageCallShortage : public ::testing::TestWithParam<FunctionCase>
{
};

TEST_P (PageCallShortage, ThePageHearsOfEveryFailureAndTheInstanceWorksOnceMemoryIsBack)
{
    const auto& c = GetParam();
    PageWithPictures page;

    const auto callAsPrepared = [&] (std::optional<long> failAt) {
        c.prepare (page);
        return page.call (c.name, c.args (page), failAt);
    };

    const auto clean = callAsPrepared (std::nullopt);
    ASSERT_TRUE (clean.repliedTrue());
    ASSERT_TRUE (c.done (page));
    ASSERT_FALSE (clean.anyErrorToast());

    int toldFailed = 0;
    long n = 1;
    for (; n <= mostAllocations; ++n)
    {
        SCOPED_TRACE ("allocation " + std::to_string (n));
        const auto made = callAsPrepared (n);
        flushMessageThread();
        ASSERT_FALSE (made.escaped) << "an exception left the page's call";
        ASSERT_EQ (made.replies, 1) << "the page's call must be answered once";
        ASSERT_TRUE (made.reply.isBool());
        if (! made.anyFailed)
        {
            EXPECT_TRUE (made.repliedTrue());
            EXPECT_TRUE (c.done (page));
            break;
        }

        if (made.repliedFalse())
        {
            ++toldFailed;
            EXPECT_TRUE (made.errorToast ("An error occured")) << "replied false without the error toast";
            EXPECT_TRUE (made.eventNames().contains ("parametersUpdate")) << "the page was not sent the state again";
        }
        else
        {
            // A success: all the work is done and the page got every event, unless the call's
            // own rules go on past a failure of a picture's file and show that file's error toast.
            if (! made.pictureFileErrorToast())
            {
                EXPECT_TRUE (c.done (page)) << "replied true without doing its work";
                EXPECT_EQ (made.eventNames(), clean.eventNames()) << "replied true, but the page missed an event";
            }
        }

        // Memory is back: the same call works, and so does the rest of the instance.
        EXPECT_TRUE (callAsPrepared (std::nullopt).repliedTrue()) << "the call once memory is back";
        EXPECT_TRUE (c.done (page));
        page.expectTheInstanceWorks ("next");
        ASSERT_FALSE (HasFailure());
    }
    EXPECT_LE (n, mostAllocations) << "the sweep did not end";
    const long swept = n - 1, guardOnly = page.guardAllocations();
    RecordProperty ("allocations", (int) swept);
    RecordProperty ("guardAllocations", (int) guardOnly);
    RecordProperty ("toldFailed", toldFailed);
    // The sweep failed the function's own allocations, not only the guard's. Where only larger
    // allocations fail (the sanitizer builds), a function that allocates may make none that large.
    EXPECT_GE (swept, guardOnly);
    if (allocations::smallestFailing == 0 || ! c.allocates)
    {
        EXPECT_EQ (swept > guardOnly, c.allocates) << swept << " allocations swept, " << guardOnly << " of them the guard's";
    }
    // Where the call allocates nothing that may fail here, the first run sees no failure and
    // there is nothing to hear of.
    if (n > 1)
    {
        EXPECT_GT (toldFailed, 0) << "no failure reached the page";
    }
}

INSTANTIATE_TEST_SUITE_P (NativeFunctions, PageCallShortage, ::testing::ValuesIn (functionCases));

TEST (EditCallShortage, AnEditThatFailsDuringTheCallWhileItsToastIsLostIsAnsweredAllTheSame)
{
    // Signed out, the edit is refused during the call: every run is answered then, false. Where
    // memory runs out before the edit is even queued, the edit shows its error toast, whose event
    // is lost, and its reply is refused; the edit swallows that, and the page must hear all the same.
    PageWithPictures page;
    int editsThatLostTheirToast = 0;
    long n = 1;
    for (; n <= mostAllocations; ++n)
    {
        SCOPED_TRACE ("allocation " + std::to_string (n));
        const auto made = page.call ("createProject", argsOf ("Album"), n, 1);
        flushMessageThread();
        ASSERT_FALSE (made.escaped);
        ASSERT_EQ (made.replies, 1) << "the page's call must be answered once";
        EXPECT_TRUE (made.repliedFalse());
        if (made.eventsLost > 0)
        {
            EXPECT_TRUE (made.eventNames().contains ("parametersUpdate")) << "the page was not sent the state again";
            // The toast lost was the edit's own, not the one the guard shows after it.
            if (made.errorToast ("An error occured"))
                ++editsThatLostTheirToast;
        }
        if (! made.anyFailed)
            break;
        ASSERT_FALSE (HasFailure());
    }
    EXPECT_LE (n, mostAllocations);
    EXPECT_GT (editsThatLostTheirToast, 0) << "no run failed where the edit shows its error";
    page.expectTheInstanceWorks ("next");
}
//==============================================================================
bool isLandscape (const juce::Image& image) { return image.getWidth() > image.getHeight(); }

/** Whether a picture's display picture, its full-size picture and its files lie wide. */
struct Orientation
{
    bool display, full;
    std::vector<bool> files;
};

Orientation orientationOf (PageWithPictures& page, const juce::String& id)
{
    Orientation seen { isLandscape (page.store().displayImages().at (id)), isLandscape (page.store().fullSizeImages().at (id)), {} };
    for (const auto& file : page.root.findChildFiles (juce::File::findFiles, true, "*" + id + "*"))
        seen.files.push_back (isLandscape (juce::ImageFileFormat::loadFrom (file)));
    return seen;
}

TEST (RotationShortage, APictureTurnsWholeOrNotAtAllAndThePageHearsWhichWay)
{
    for (const bool clockwise : { true, false })
    {
        SCOPED_TRACE (clockwise ? "clockwise" : "counter-clockwise");
        PageWithPictures page;
        const auto rotate = [&] (std::optional<long> failAt) { return page.call ("rotateLocalPicture", argsOf ("p1", clockwise), failAt); };
        ASSERT_EQ (orientationOf (page, "p1").files.size(), 1u);

        int toldFailed = 0;
        long n = 1;
        for (; n <= mostAllocations; ++n)
        {
            SCOPED_TRACE ("allocation " + std::to_string (n));
            const auto before = orientationOf (page, "p1");
            ASSERT_EQ (before.display, before.full);
            const auto made = rotate (n);
            flushMessageThread();
            ASSERT_FALSE (made.escaped);
            ASSERT_EQ (made.replies, 1);
            const auto after = orientationOf (page, "p1");
            if (! made.anyFailed)
            {
                EXPECT_TRUE (made.repliedTrue());
                EXPECT_NE (after.display, before.display);
                ASSERT_EQ (after.files.size(), before.files.size());
                EXPECT_NE (after.files, before.files);
                break;
            }

            EXPECT_EQ (after.display, after.full) << "one size turned and not the other";
            if (made.repliedTrue())
            {
                EXPECT_NE (after.display, before.display) << "replied true without turning";
            }
            else
            {
                ++toldFailed;
                EXPECT_TRUE (made.errorToast ("An error occured"));
            }
            ASSERT_EQ (after.files.size(), before.files.size()) << "a picture file went missing or was added";
            // A file may stay behind only where the page was shown the files' own error.
            if (! made.errorToast ("An error occured while rotating the local picture file"))
            {
                for (size_t i = 0; i < after.files.size(); ++i)
                    EXPECT_EQ (after.files[i] != before.files[i], after.display != before.display) << "a file and its picture lie differently";
            }

            // Memory is back: the picture turns, and the instance works.
            const auto turnedBack = rotate (std::nullopt);
            EXPECT_TRUE (turnedBack.repliedTrue());
            EXPECT_NE (orientationOf (page, "p1").display, after.display);
            page.expectTheInstanceWorks ("next");
            ASSERT_FALSE (HasFailure());
        }
        EXPECT_LE (n, mostAllocations);
        EXPECT_GT (toldFailed, 0);
    }
}

//==============================================================================
TEST (ViewerShortage, TheViewerShowsThePictureWholeOrStaysClosedAndThePageHearsWhich)
{
    struct Case
    {
        const char* what;
        const char* id;
        const char* shownBefore;
        juce::Rectangle<int> shows;
    };
    const juce::Rectangle<int> shownBeforeBounds { 0, 0, 30, 20 };
    const Case cases[] = {
        { "a picture with a full size", "big", nullptr, { 0, 0, 80, 60 } },
        { "a picture with a display size only", "small", nullptr, { 0, 0, 30, 20 } },
        { "while another picture is shown", "big", "small", { 0, 0, 80, 60 } },
    };

    PageWithPictures page;
    page.store().storeDownloaded ("big", jpegDataUrlOf (makeGradientImage (40, 30)), jpegDataUrlOf (makeGradientImage (80, 60)));
    page.store().storeDisplayPictures ({ { "small", jpegDataUrlOf (makeGradientImage (30, 20)) } });
    auto& viewer = page.editor().getFullScreenImageWindow();

    const auto cacheIsWhole = [&] {
        // The only instance of the process: what the cache counts is what it lists for this one.
        EXPECT_EQ (DecodedPictureCache::processWide().heldBytes(), page.store().decodedBytesHeld());
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        int toldFailed = 0;
        long n = 1;
        for (; n <= mostAllocations; ++n)
        {
            SCOPED_TRACE ("allocation " + std::to_string (n));
            runOnMessageThread ([&] {
                page.editor().closeFullscreenWindow();
                if (c.shownBefore != nullptr)
                    page.editor().openPictureInFullscreen (c.shownBefore);
            });
            const auto made = page.call ("openInFullscreen", argsOf (c.id), n);
            flushMessageThread();
            ASSERT_FALSE (made.escaped);
            ASSERT_EQ (made.replies, 1);

            bool visible = false;
            juce::Rectangle<int> shown;
            runOnMessageThread ([&] {
                visible = viewer.isVisible();
                shown = viewer.getImageView().getImage().getBounds();
            });
            // A call that failed before the viewer was touched leaves the picture it showed.
            if (visible && ! (made.repliedFalse() && c.shownBefore != nullptr && shown == shownBeforeBounds))
            {
                EXPECT_EQ (shown, c.shows) << "the viewer shows something else than the picture asked for";
            }
            if (! made.anyFailed)
            {
                EXPECT_TRUE (made.repliedTrue());
                EXPECT_TRUE (visible);
                break;
            }
            if (made.repliedTrue())
            {
                EXPECT_TRUE (visible) << "replied true without showing the picture";
            }
            else
            {
                ++toldFailed;
                EXPECT_TRUE (made.errorToast ("An error occured"));
            }
            cacheIsWhole();

            // Memory is back: the viewer opens and closes, and what only it needed goes.
            EXPECT_TRUE (page.call ("openInFullscreen", argsOf (c.id)).repliedTrue());
            runOnMessageThread ([&] {
                EXPECT_TRUE (viewer.isShowing());
                EXPECT_EQ (viewer.getImageView().getImage().getBounds(), c.shows);
            });
            EXPECT_TRUE (page.call ("closeFullscreen", {}).repliedTrue());
            cacheIsWhole();
            ASSERT_FALSE (HasFailure());
        }
        EXPECT_LE (n, mostAllocations);
        EXPECT_GT (toldFailed, 0);
    }
    page.expectTheInstanceWorks ("next");
}
} // namespace
