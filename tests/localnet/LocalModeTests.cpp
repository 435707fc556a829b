// The processor in local mode against real peers: avahi-browse finds it, curl and raw sockets post
// to it as the phone app does.

#include "LocalNetTestSupport.h"

#include "cloud/CurlTransfer.h"
#include "core/images/HostileImages.h"
#include "core/images/SolidPng.h"
#include "core/images/PictureFixtures.h"
#include "core/state/StateBlob.h"
#include "plugin/ProcessorTestSupport.h"
#include "support/AllocationControl.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <set>

// environ is passed to posix_spawn so the child gets this process's environment.
extern char** environ;

using namespace varnolt;
using namespace varnolt::test;

namespace
{
// Encodes a pattern image of the given size as JPEG and wraps it as a base64 data URL, the form
// the phone posts.
juce::String jpegDataUrl (int width, int height)
{
    const auto bytes = encodeJpeg (makePatternImage (width, height));
    return "data:image/jpeg;base64," + juce::Base64::toBase64 (bytes.data(), bytes.size());
}

// The smallest valid picture body: an id and picture.dataUrl, with no description.
std::string pictureBody (const juce::String& id, const juce::String& dataUrl)
{
    return nlohmann::json { { "id", id.toStdString() }, { "picture", { { "dataUrl", dataUrl.toStdString() } } } }.dump();
}

// Toasts are compared with == on the whole JSON, so the message text here must match the
// processor's byte for byte.
const nlohmann::json receivedToast { { "type", "success" }, { "message", "A new picture has been received" } };
const nlohmann::json errorToast { { "type", "error" }, { "message", "An error occured" } };

/** A processor with a private picture folder, in local mode as a new instance is. */
struct LocalProcessor : ProcessorFixture
{
    // The temporary file only supplies a unique path; the constructor makes a folder there.
    juce::TemporaryFile rootFolder { "pictures" };
    juce::File root = rootFolder.getFile();

    LocalProcessor()
    {
        root.createDirectory();
        auto* settings = processor->getSettings().getUserSettings();
        // Saves go into this instance's private folder, so pictureFiles sees only pictures this
        // test stored.
        settings->setValue ("localSaveFolder", root.getFullPathName());
        settings->setValue ("localSave", "1");
    }

    ~LocalProcessor()
    {
        // The processor is destroyed first, so it is gone before its folder is deleted.
        destroy();
        root.deleteRecursively();
    }

    /** The host's first prepareToPlay, then the queued start has run. */
    void prepare()
    {
        processor->prepareToPlay (44100.0, 512);
        waitForJobs();
    }

    void waitForJobs()
    {
        // A restore queues the endpoint's start or stop from a piece it posts to the message thread.
        flushMessageThread();
        ASSERT_TRUE (eventually ([this] { return processor->getLocalEndpoint().isIdle(); }));
    }

    void switchToCloudMode()
    {
        // Mode 1 is cloud, as the restored-state test reads back; the tree is set on the message
        // thread and the session adopts the mode directly.
        runOnMessageThread ([this] { processor->getStateTree().setProperty (StateIds::mode, 1); });
        processor->getCloudSession().adoptMode (varnolt::Mode::cloud);
    }

    bool lanConnected()
    {
        return processor->getCloudSession().statusCopy()["status"]["localLanConnected"].get<bool>();
    }

    std::uint16_t port() const { return processor->getLocalEndpoint().getPort(); }

    std::string serviceName (const juce::String& title = "Track") const
    {
        // The announced name is "<instance number>-<title>"; instance 3 with the default title
        // gives "3-Track".
        return (juce::String (processor->getInstanceNumber()) + "-" + title).toStdString();
    }

    /** This instance's announcements (name to port), as avahi-browse lists them. */
    std::map<std::string, int> ownServices() const
    {
        // Matching on the number and the hyphen keeps other instances out: for instance 1 the
        // prefix "1-" does not match "12-Track".
        const auto prefix = juce::String (processor->getInstanceNumber()).toStdString() + "-";
        std::map<std::string, int> own;
        for (const auto& [name, announcedPort] : browseVarnoltServices())
            if (name.rfind (prefix, 0) == 0)
                own[name] = announcedPort;
        return own;
    }

    std::map<juce::String, int32_t> positions() { return picturePositions (*processor); }

    juce::Array<juce::File> pictureFiles() const { return root.findChildFiles (juce::File::findFiles, true, "*"); }
};

/** Posts body with curl, as the phone app does: the status code and the reply body. */
std::pair<int, std::string> curlPost (int port, const std::string& body)
{
    const auto bodyFile = juce::File::createTempFile ("json");
    bodyFile.replaceWithText (body, false, false, nullptr);
    // -w appends a newline and the HTTP status code after the body, so the last newline separates
    // them.
    const auto result = runCommand ("curl -s --max-time 30 -H 'Content-Type: application/json' --data-binary @'"
                                    + bodyFile.getFullPathName().toStdString() + "' -w '\\n%{http_code}' http://127.0.0.1:"
                                    + std::to_string (port) + "/picture");
    bodyFile.deleteFile();
    const auto split = result.output.rfind ('\n');
    // With no newline in the output, curl wrote no status; the code is 0 and the output is
    // returned as it is.
    if (split == std::string::npos)
        return { 0, result.output };
    // "OK\n200", for example, gives {200, "OK"}.
    return { std::atoi (result.output.substr (split + 1).c_str()), result.output.substr (0, split) };
}

/** What each descriptor of a process refers to ("socket:[123]", "anon_inode:inotify", a path). */
std::multiset<std::string> descriptorTargets (const std::string& processFolder, bool inheritableOnly)
{
    std::multiset<std::string> targets;
    std::error_code ec;
    // The error-code overloads make a missing process folder yield an empty set instead of
    // throwing.
    for (const auto& entry : std::filesystem::directory_iterator (processFolder + "/fd", ec))
    {
        const auto target = std::filesystem::read_symlink (entry.path(), ec);
        // A descriptor closed between the listing and the read is skipped.
        if (ec)
            continue;
        if (inheritableOnly)
        {
            // fcntl looks up the descriptor number in this process, so inheritableOnly gives a
            // meaningful answer only for "/proc/self".
            const int flags = ::fcntl (std::stoi (entry.path().filename().string()), F_GETFD);
            if (flags < 0 || (flags & FD_CLOEXEC) != 0)
                continue;
        }
        targets.insert (target.string());
    }
    return targets;
}

/** A child process of this one, started the plain way (no descriptor closed on its behalf);
    killed and reaped when it goes. */
class SleepingChild
{
public:
    SleepingChild()
    {
        char program[] = "/bin/sleep";
        char seconds[] = "60";
        char* arguments[] = { program, seconds, nullptr };
        // Without file actions the child keeps every descriptor that is not close-on-exec, which
        // is what the inheritance test looks for; a failed spawn leaves pid at -1.
        if (::posix_spawn (&pid, program, nullptr, nullptr, arguments, environ) != 0)
            pid = -1;
    }

    ~SleepingChild()
    {
        // Kill, then reap, so no zombie outlives the test.
        if (pid > 0)
        {
            ::kill (pid, SIGKILL);
            ::waitpid (pid, nullptr, 0);
        }
    }

    std::string processFolder() const { return "/proc/" + std::to_string (pid); }
    bool started() const { return pid > 0; }

private:
    pid_t pid = -1;
};

std::string bodyOf (const std::string& reply)
{
    // The body starts after the first blank line; a reply with no complete head gives an empty
    // body.
    const auto end = reply.find ("\r\n\r\n");
    return end == std::string::npos ? std::string() : reply.substr (end + 4);
}
} // namespace

TEST (LocalMode, DiscoveredByAvahiBrowseAndAPicturePostedWithCurlIsStored)
{
    LocalProcessor p;
    p.prepare();

    ASSERT_TRUE (p.lanConnected());
    ASSERT_NE (p.port(), 0);

    std::map<std::string, int> services;
    // avahi-browse may take a while to list the new service, so the lookup repeats.
    ASSERT_TRUE (eventually ([&] { services = p.ownServices(); return services.count (p.serviceName()) == 1; }));
    const auto discoveredPort = services[p.serviceName()];
    // The port the announcement carries is the one the endpoint listens on.
    EXPECT_EQ (discoveredPort, p.port());

    const auto [code, body] = curlPost (discoveredPort, nlohmann::json {
                                                            { "id", "phone-1" }, { "picture", { { "dataUrl", jpegDataUrl (64, 48).toStdString() } } }, { "description", "From the phone" } }
                                                            .dump());
    EXPECT_EQ (code, 200);
    EXPECT_EQ (body, "OK");

    {
        // The first picture takes position 0, and the stored display image keeps the posted width.
        ASSERT_EQ (p->getPictureStore().metadata().count ("phone-1"), 1u);
        EXPECT_EQ (p->getPictureStore().metadata().at ("phone-1").position, 0);
        EXPECT_EQ (p->getPictureStore().metadata().at ("phone-1").description, juce::String ("From the phone"));
        EXPECT_EQ (p->getPictureStore().displayImages().at ("phone-1").getWidth(), 64);
        EXPECT_TRUE (p->getPictureStore().displayDataUrls().at ("phone-1").startsWith ("data:image/jpeg;base64,"));
    }
    EXPECT_EQ (p->takeToasts(), std::vector<nlohmann::json> { receivedToast });

    const auto files = p.pictureFiles();
    ASSERT_EQ (files.size(), 1);
    EXPECT_TRUE (files[0].getFileName().contains ("phone-1")) << files[0].getFullPathName();
    // The saved file has the size of the JPEG that was posted.
    EXPECT_EQ (files[0].getSize(), (juce::int64) encodeJpeg (makePatternImage (64, 48)).size());
}

TEST (LocalMode, AChildProcessInheritsNoDescriptorOfARunningInstance)
{
    // What this test process itself leaves inheritable before the instance exists.
    const auto before = descriptorTargets ("/proc/self", true);

    LocalProcessor p;
    p.prepare();
    ASSERT_TRUE (p.lanConnected());
    ASSERT_TRUE (eventually ([&] { return p.ownServices().count (p.serviceName()) == 1; }));
    RawClient connected (p.port()); // an accepted connection as well
    ASSERT_TRUE (connected.send (postRequest ("/picture", "{}")));
    ASSERT_EQ (connected.readReply(), okReply);

    // Everything the process holds, the instance's descriptors and the accepted connection
    // included.
    auto ours = descriptorTargets ("/proc/self", false);
    SleepingChild child;
    ASSERT_TRUE (child.started());
    // Counted at once: the server closes an idle connection after a few seconds, and a busy
    // machine may take that long to show the child's own descriptors.
    EXPECT_GE (connectedSocketsOnLocalPort (p.port()), 1);
    // Descriptors opened while the child was being spawned are added as well.
    ours.merge (descriptorTargets ("/proc/self", false));

    std::multiset<std::string> held;
    // The child has its descriptors once exec has happened; until then it may still show ours.
    ASSERT_TRUE (eventually ([&] {
        std::ifstream command (child.processFolder() + "/comm");
        std::string name;
        std::getline (command, name);
        held = descriptorTargets (child.processFolder(), false);
        return name == "sleep";
    }));

    // Inherited is what this process held as well: the child's loader opens its own libraries
    // for a moment after exec.
    std::vector<std::string> beyondBefore;
    // Both multisets are sorted, as set_difference needs; descriptors the test process already
    // left inheritable are dropped.
    std::set_difference (held.begin(), held.end(), before.begin(), before.end(), std::back_inserter (beyondBefore));
    juce::StringArray leaked;
    // Only targets this process holds count as inherited; anything else the child opened itself.
    for (const auto& target : beyondBefore)
        if (ours.count (target) != 0)
            leaked.add (target);
    EXPECT_TRUE (leaked.isEmpty()) << "inherited: " << leaked.joinIntoString (", ");

    // The instance's descriptors exist and are all close-on-exec in this process.
    const auto all = descriptorTargets ("/proc/self", false);
    // Exactly one inotify descriptor exists in the process while the instance runs.
    EXPECT_EQ (all.count ("anon_inode:inotify"), 1u);
}

TEST (LocalMode, PortSearchPassesOverPort9000WhenAnotherSocketHoldsIt)
{
    // Holds port 9000 so that the search has to pass over it.
    const auto holder = holdPortWhenFree (9000);
    ASSERT_EQ (holder->port, 9000);

    LocalProcessor p;
    p.prepare();

    ASSERT_TRUE (p.lanConnected());
    // The search goes up from 9000 and stays at or below 9998.
    EXPECT_GT (p.port(), 9000);
    EXPECT_LE (p.port(), 9998);
    EXPECT_TRUE (eventually ([&] { auto s = p.ownServices(); return s.count (p.serviceName()) == 1 && s[p.serviceName()] == p.port(); }));

    RawClient client (p.port());
    ASSERT_TRUE (client.send (postRequest ("/picture", "{}")));
    EXPECT_EQ (client.readReply(), okReply);
}

TEST (LocalMode, StartingAgainWithdrawsTheFirstRegistrationAndSearchesFrom9000Again)
{
    const auto holder = holdPortWhenFree (9000);
    ASSERT_EQ (holder->port, 9000);

    LocalProcessor p;
    p.prepare();
    const auto first = p.port();
    ASSERT_NE (first, 0);
    ASSERT_TRUE (eventually ([&] { return p.ownServices().count (p.serviceName()) == 1; }));

    // Starting again while the endpoint listens.
    p->enableLocalAsync();
    p.waitForJobs();

    // A search that went on from the first port would end above it; the first port was free again.
    const auto second = p.port();
    ASSERT_NE (second, 0);
    EXPECT_LE (second, first);
    EXPECT_TRUE (p.lanConnected());
    // Only one service is left, so the first registration was withdrawn and not announced twice.
    EXPECT_TRUE (eventually ([&] { auto s = p.ownServices(); return s.size() == 1 && s[p.serviceName()] == second; }));
    // Starting again leaves exactly one thread with this name.
    EXPECT_EQ (countThreadsNamed ("jucey_Bonjour"), 1);

    RawClient client (second);
    ASSERT_TRUE (client.send (postRequest ("/picture", "{}")));
    EXPECT_EQ (client.readReply(), okReply);
}

TEST (LocalMode, RenameWhileListeningKeepsThePortAndReplacesTheName)
{
    LocalProcessor p;
    p.prepare();
    const auto port = p.port();
    ASSERT_NE (port, 0);
    ASSERT_TRUE (eventually ([&] { return p.ownServices().count (p.serviceName()) == 1; }));

    // A title with an ampersand and a non-ASCII character, to show that both reach the announced
    // name unchanged.
    runOnMessageThread ([&] { p->updateLocalTrackTitle (juce::String::fromUTF8 ("Bass & Voix \xc3\xa9")); });
    p.waitForJobs();

    // The rename keeps the endpoint on its port.
    EXPECT_EQ (p.port(), port);
    EXPECT_EQ (p->getStateTree().getProperty (StateIds::localTrackTitle).toString(), juce::String::fromUTF8 ("Bass & Voix \xc3\xa9"));
    const auto renamed = p.serviceName (juce::String::fromUTF8 ("Bass & Voix \xc3\xa9"));
    EXPECT_TRUE (eventually ([&] { auto s = p.ownServices(); return s.size() == 1 && s.count (renamed) == 1 && s[renamed] == port; }))
        << "still announced: " << p.ownServices().begin()->first;

    RawClient client (port);
    ASSERT_TRUE (client.send (postRequest ("/picture", "{}")));
    EXPECT_EQ (client.readReply(), okReply);
}

TEST (LocalMode, TheAnnouncementCarriesTheTrackNameWheneverTheHostReportsIt)
{
    enum class When
    {
        beforeThePortSearch,
        whileThePortSearchIsQueuedOrRunning,
        afterTheEndpointListens,
        afterTheUserChoseATitle
    };
    struct Case
    {
        const char* what;
        When when;
        const char* announced;
    };
    const Case cases[] = {
        { "before the port search", When::beforeThePortSearch, "Drums" },
        { "while the port search is queued or running", When::whileThePortSearchIsQueuedOrRunning, "Drums" },
        { "after the endpoint listens", When::afterTheEndpointListens, "Drums" },
        { "after the user chose a title", When::afterTheUserChoseATitle, "Mine" },
    };

    juce::AudioProcessor::TrackProperties drums;
    drums.name = "Drums";

    for (const auto& c : cases)
    {
        LocalProcessor p;
        // Reported from a host thread, as hosts do.
        if (c.when == When::beforeThePortSearch)
            p->updateTrackProperties (drums);
        p->prepareToPlay (44100.0, 512);
        if (c.when == When::whileThePortSearchIsQueuedOrRunning)
            p->updateTrackProperties (drums);
        p.waitForJobs();
        ASSERT_NE (p.port(), 0) << c.what;

        // The user's own title is set first; the host's later report must not replace it.
        if (c.when == When::afterTheUserChoseATitle)
        {
            runOnMessageThread ([&] { p->updateLocalTrackTitle ("Mine"); });
            p.waitForJobs();
        }
        if (c.when == When::afterTheEndpointListens || c.when == When::afterTheUserChoseATitle)
        {
            ASSERT_TRUE (eventually ([&] { return p.ownServices().size() == 1; })) << c.what;
            // Reported only once the endpoint is announced, so the rename path is the one
            // exercised.
            p->updateTrackProperties (drums);
        }
        // The host's report reaches the tree on the message thread, which then queues the job.
        flushMessageThread();
        p.waitForJobs();

        // Every case ends with a single announcement carrying the expected title, on the port the
        // endpoint listens on.
        const auto expected = p.serviceName (c.announced);
        EXPECT_EQ (p->getStateTree().getProperty (StateIds::localTrackTitle).toString(), c.announced) << c.what;
        EXPECT_TRUE (eventually ([&] { auto s = p.ownServices(); return s.size() == 1 && s.count (expected) == 1 && s[expected] == p.port(); }))
            << c.what << ": announced as " << (p.ownServices().empty() ? std::string ("nothing") : p.ownServices().begin()->first);
    }
}

TEST (LocalMode, ATitleTooLongForDnsSdIsAnnouncedCutAndKeptWhole)
{
    LocalProcessor p;
    p.prepare();
    ASSERT_NE (p.port(), 0);

    // 60 three-byte characters: far past the 63 bytes of a name, and no cut falls between bytes.
    std::string title;
    for (int i = 0; i < 60; ++i)
        title += "\xe2\x82\xac";
    const auto fullTitle = juce::String::fromUTF8 (title.data(), (int) title.size());
    runOnMessageThread ([&] { p->updateLocalTrackTitle (fullTitle); });
    p.waitForJobs();

    const auto prefix = juce::String (p->getInstanceNumber()) + "-";
    // With prefix "1-" (2 bytes), (63 - 2) / 3 * 3 = 60 bytes, that is 20 whole three-byte
    // characters.
    const auto room = (63 - (int) prefix.getNumBytesAsUTF8()) / 3 * 3;
    const auto announced = (prefix + juce::String::fromUTF8 (title.data(), room)).toStdString();
    EXPECT_TRUE (eventually ([&] { auto s = p.ownServices(); return s.size() == 1 && s.count (announced) == 1 && s[announced] == p.port(); }));
    // Only the announcement is cut; the tree keeps the whole title.
    EXPECT_EQ (p->getStateTree().getProperty (StateIds::localTrackTitle).toString(), fullTitle);
}

TEST (LocalMode, CloudModeAndAnUnpreparedInstanceStartNothing)
{
    {
        // Before the first prepareToPlay the instance has no number yet.
        LocalProcessor p;
        // Without a prior prepareToPlay, enabling and renaming start neither a server nor an
        // announcement.
        p->enableLocalAsync();
        runOnMessageThread ([&] { p->updateLocalTrackTitle ("Early"); });
        p.waitForJobs();
        EXPECT_EQ (p.port(), 0);
        EXPECT_FALSE (p->getLocalEndpoint().hasServer());
        EXPECT_FALSE (p->getLocalEndpoint().hasAnnouncement());
        EXPECT_FALSE (p.lanConnected());
    }
    {
        LocalProcessor p;
        // In cloud mode the title is still stored, but nothing listens, nothing is announced and
        // no Bonjour thread starts.
        p.switchToCloudMode();
        p.prepare();
        p->enableLocalAsync();
        runOnMessageThread ([&] { p->updateLocalTrackTitle ("Cloud title"); });
        p.waitForJobs();

        EXPECT_EQ (p->getStateTree().getProperty (StateIds::localTrackTitle).toString(), "Cloud title");
        EXPECT_EQ (p.port(), 0);
        EXPECT_FALSE (p->getLocalEndpoint().hasServer());
        EXPECT_FALSE (p->getLocalEndpoint().hasAnnouncement());
        EXPECT_FALSE (p.lanConnected());
        EXPECT_EQ (countThreadsNamed ("jucey_Bonjour"), 0);
        EXPECT_TRUE (p.ownServices().empty());
    }
}

TEST (LocalMode, RestoredStatesStartAndStopTheEndpoint)
{
    // State saved by a cloud-mode instance and by a fresh local-mode one, to be restored into a
    // third.
    LocalProcessor cloudSource;
    cloudSource.switchToCloudMode();
    juce::MemoryBlock cloudBlob;
    cloudSource->getStateInformation (cloudBlob);

    LocalProcessor localSource;
    juce::MemoryBlock localBlob;
    localSource->getStateInformation (localBlob);

    LocalProcessor p;
    p.prepare();
    ASSERT_NE (p.port(), 0);
    ASSERT_TRUE (eventually ([&] { return p.ownServices().count (p.serviceName()) == 1; }));

    // Restoring the cloud state stops the running endpoint and withdraws its announcement.
    p->setStateInformation (cloudBlob.getData(), (int) cloudBlob.getSize());
    p.waitForJobs();
    EXPECT_EQ (p->getCloudSession().modeValue(), 1);
    EXPECT_EQ (p.port(), 0);
    EXPECT_FALSE (p.lanConnected());
    EXPECT_TRUE (eventually ([&] { return p.ownServices().empty(); }));

    // Restoring the local state starts the endpoint again.
    p->setStateInformation (localBlob.getData(), (int) localBlob.getSize());
    p.waitForJobs();
    EXPECT_EQ (p->getCloudSession().modeValue(), 2);
    EXPECT_NE (p.port(), 0);
    EXPECT_TRUE (p.lanConnected());
    EXPECT_TRUE (eventually ([&] { return p.ownServices().size() == 1; }));
}

TEST (LocalMode, DisableWhenNothingRunsChangesNothing)
{
    LocalProcessor p;
    // Records writes to the trigger property, made on the message thread.
    PropertyRecorder triggers (StateIds::trigger);
    runOnMessageThread ([&] { p->getStateTree().live().addListener (&triggers); });

    // Disabling while nothing runs writes no trigger and starts nothing.
    p->getLocalEndpoint().disableLocal();
    flushMessageThread();

    runOnMessageThread ([&] { p->getStateTree().live().removeListener (&triggers); });
    EXPECT_EQ (p.port(), 0);
    EXPECT_TRUE (triggers.values.isEmpty());
    EXPECT_FALSE (p.lanConnected());
}

// Runs in a child process whose system bus address leads nowhere (see the next test).
TEST (LocalModeChild, DISABLED_WithoutTheDaemonTheEndpointStillListens)
{
    // Disabled, so it runs only when the next test starts it in a child process with a filter
    // naming it.
    LocalProcessor p;
    p.prepare();

    EXPECT_TRUE (p.lanConnected());
    ASSERT_NE (p.port(), 0);
    // The announcement counts as made even though no daemon is reachable, and no Bonjour thread
    // starts.
    EXPECT_TRUE (p->getLocalEndpoint().hasAnnouncement());
    EXPECT_EQ (countThreadsNamed ("jucey_Bonjour"), 0);

    const auto [code, body] = curlPost (p.port(), pictureBody ("offline-1", jpegDataUrl (20, 20)));
    EXPECT_EQ (code, 200);
    EXPECT_EQ (p.positions().count ("offline-1"), 1u);
}

TEST (LocalMode, WithoutTheDaemonTheEndpointStillListens)
{
    // Runs the disabled test above in a child process that has no working system bus.
    const auto result = runChildTestWithoutSystemBus ("LocalModeChild.DISABLED_WithoutTheDaemonTheEndpointStillListens");
    EXPECT_TRUE (childTestPassed (result)) << result.output;
}

TEST (LocalMode, BadInputGetsTheFixedReplies)
{
    LocalProcessor p;
    // Unscaled, a picture wider than JPEG's 65500 pixels decodes but cannot be stored.
    p->getSettings().getUserSettings()->setValue ("resize", "0");
    p.prepare();
    ASSERT_NE (p.port(), 0);

    enum class Outcome
    {
        okNothingStored,
        okErrorToast,
        badRequest
    };
    struct Case
    {
        const char* what;
        std::string body;
        Outcome outcome;
        const char* errorKind; // a word of the JSON library's message for a 400
    };
    // Bodies that are not objects with a string id, or have a null or missing id, get 200 and
    // store nothing. Wrong types for required fields get a 400 carrying the JSON library's
    // message. A decoded picture that is not an image, or is not valid base64, gets 200 with the
    // error toast. A PNG 65535 pixels wide decodes but exceeds JPEG's 65500, so it gets 400.
    const Case cases[] = {
        { "empty object", "{}", Outcome::okNothingStored, "" },
        { "array", R"([{"id":"a","picture":{"dataUrl":"x"}}])", Outcome::okNothingStored, "" },
        { "number", "42", Outcome::okNothingStored, "" },
        { "null id", R"({"id":null,"picture":{"dataUrl":"data:image/jpeg;base64,AAAA"}})", Outcome::okNothingStored, "" },
        { "no id", R"({"picture":{"dataUrl":"data:image/jpeg;base64,AAAA"}})", Outcome::okNothingStored, "" },
        { "empty body", "", Outcome::badRequest, "parse_error" },
        { "not JSON", "id=1", Outcome::badRequest, "parse_error" },
        { "number id", R"({"id":7,"picture":{"dataUrl":"data:image/jpeg;base64,AAAA"}})", Outcome::badRequest, "type_error" },
        { "missing picture", R"({"id":"no-picture"})", Outcome::badRequest, "type_error" },
        { "missing dataUrl", R"({"id":"no-data-url","picture":{}})", Outcome::badRequest, "type_error" },
        { "description of a wrong type", pictureBody ("bad-description", jpegDataUrl (8, 8)).insert (1, "\"description\":5,"), Outcome::badRequest, "type_error" },
        { "not an image", R"({"id":"text","picture":{"dataUrl":"data:text/plain;base64,aGVsbG8gd29ybGQ="}})", Outcome::okErrorToast, "" },
        { "bad base64", R"({"id":"garbled","picture":{"dataUrl":"data:image/jpeg;base64,@@@@"}})", Outcome::okErrorToast, "" },
        { "a picture JPEG cannot hold", pictureBody ("too-wide", toDataUrl (images::solidGreyPng (65535, 1), "image/png")), Outcome::badRequest, "could not be encoded" },
        // Cut at the zero byte, the id would silently stand for the picture "nul".
        { "id holding a zero byte", R"({"id":"nul\u0000id","picture":{"dataUrl":")" + juce::String (jpegDataUrl (8, 8)).toStdString() + R"("}})", Outcome::badRequest, "zero byte" },
    };

    for (const auto& c : cases)
    {
        // A fresh recorder for each case, so triggers from earlier cases are not counted.
        PropertyRecorder triggers (StateIds::trigger);
        runOnMessageThread ([&] { p->getStateTree().live().addListener (&triggers); });

        RawClient client (p.port());
        ASSERT_TRUE (client.send (postRequest ("/picture", c.body))) << c.what;
        const auto reply = client.readReply();
        // The wait's result is not checked here; the assertion on the count below decides.
        if (c.outcome != Outcome::badRequest)
        {
            // Posted one after another, the cases' notifications may wait for their turn.
            eventually ([&] {
                int written = 0;
                // The recorder is filled on the message thread, so its size is read there.
                runOnMessageThread ([&] { written = triggers.values.size(); });
                return written >= 4;
            });
        }
        flushMessageThread();
        runOnMessageThread ([&] { p->getStateTree().live().removeListener (&triggers); });

        // No case stores a picture.
        EXPECT_TRUE (p.positions().empty()) << c.what;
        const auto toasts = p->takeToasts();

        if (c.outcome == Outcome::badRequest)
        {
            const auto message = bodyOf (reply);
            // The 400 reply carries exactly the message as its body, with a Content-Length that
            // matches it.
            EXPECT_EQ (reply, "HTTP/1.1 400 Bad Request\r\nContent-Length: " + std::to_string (message.size()) + "\r\n\r\n" + message) << c.what;
            EXPECT_NE (message.find (c.errorKind), std::string::npos) << c.what << ": " << message;
            EXPECT_TRUE (toasts.empty()) << c.what;
            EXPECT_TRUE (triggers.values.isEmpty()) << c.what;
        }
        else
        {
            EXPECT_EQ (reply, okReply) << c.what;
            EXPECT_EQ (toasts, c.outcome == Outcome::okErrorToast ? std::vector<nlohmann::json> { errorToast } : std::vector<nlohmann::json> {})
                << c.what;
            // One trigger without argument (a number), then "toasts".
            ASSERT_EQ (triggers.texts().size(), 4) << c.what << ": " << triggers.texts().joinIntoString (",");
            EXPECT_EQ (triggers.texts()[0], "null") << c.what;
            EXPECT_TRUE (triggers.values[1].isInt64()) << c.what;
            EXPECT_EQ (triggers.texts()[2], "null") << c.what;
            EXPECT_EQ (triggers.texts()[3], "toasts") << c.what;
        }
    }
}

TEST (LocalMode, LoadOfFourClientsLosesNoPicture)
{
    LocalProcessor p;
    p.prepare();
    const auto port = p.port();
    ASSERT_NE (port, 0);

    // 4 clients of 25 requests each, 100 pictures in all.
    constexpr int clients = 4, perClient = 25;
    const auto dataUrl = jpegDataUrl (1024, 768);

    std::atomic<int> okReplies { 0 };
    const auto started = std::chrono::steady_clock::now();
    std::vector<std::thread> threads;
    for (int c = 0; c < clients; ++c)
        threads.emplace_back ([&, c] {
            // Built up front: the server drops a kept-alive connection whose next request is over
            // 5 s late, and building one can take that long on a loaded machine under a sanitizer.
            std::vector<std::string> requests;
            for (int i = 0; i < perClient; ++i)
                requests.push_back (postRequest ("/picture", pictureBody ("load-" + juce::String (c) + "-" + juce::String (i), dataUrl)));

            RawClient client (port);
            for (const auto& request : requests)
                if (client.send (request) && client.readReply (60s) == okReply)
                    ++okReplies;
        });
    for (auto& t : threads)
        t.join();
    const auto seconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - started).count();

    // Every request was answered with success.
    EXPECT_EQ (okReplies.load(), clients * perClient);

    const auto stored = p.positions();
    EXPECT_EQ (stored.size(), (size_t) (clients * perClient));
    for (int c = 0; c < clients; ++c)
        for (int i = 0; i < perClient; ++i)
            EXPECT_EQ (stored.count ("load-" + juce::String (c) + "-" + juce::String (i)), 1u) << c << "-" << i;
    // 100 distinct positions with a lowest of 0 and a highest of 99 can only be 0 through 99, so
    // no position is shared or skipped.
    std::set<int32_t> positions;
    for (const auto& [id, position] : stored)
        positions.insert (position);
    EXPECT_EQ (positions.size(), stored.size());
    EXPECT_EQ (*positions.begin(), 0);
    EXPECT_EQ (*positions.rbegin(), clients * perClient - 1);
    EXPECT_EQ (p.pictureFiles().size(), clients * perClient);

    // Prints the throughput as a figure, not as a check.
    std::cout << "[ figure   ] " << clients * perClient << " pictures of 1024 x 768 (" << dataUrl.length() / 1024
              << " KiB as data URLs) in " << seconds << " s: "
              << (clients * perClient) / seconds << " pictures per second" << std::endl;
}

TEST (LocalMode, DestroyingTheProcessorWhileRequestsAreInFlightEndsCleanly)
{
    const auto big = pictureBody ("in-flight", jpegDataUrl (3000, 2000));

    // Three rounds, because the timing of the teardown varies.
    for (int round = 0; round < 3; ++round)
    {
        auto p = std::make_unique<LocalProcessor>();
        p->prepare();
        const auto port = p->port();
        ASSERT_NE (port, 0);

        // One request whose body has only begun, then one whole request that the handler is
        // working on. The first is under way (the server took its head and said "100 Continue")
        // before the second starts, so no request time-out ends it while the second is being
        // sent, however slowly.
        const auto request = postRequest ("/picture", big);
        // Where the head of the full request ends.
        const auto headEnd = request.find ("\r\n\r\n");
        RawClient partial (port);
        // The head without its closing blank line, plus an Expect field, then the blank line that
        // ends the head.
        ASSERT_TRUE (partial.send (request.substr (0, headEnd) + "\r\nExpect: 100-continue\r\n\r\n"));
        ASSERT_EQ (partial.readReply (60s), "HTTP/1.1 100 Continue\r\n\r\n");
        // Half as many bytes as the body has, taken from where the body starts.
        ASSERT_TRUE (partial.send (request.substr (headEnd + 4, big.size() / 2)));
        RawClient whole (port);
        ASSERT_TRUE (whole.send (postRequest ("/picture", big)));

        // Destroys the processor while both requests are open.
        p.reset();

        const auto reply = whole.readUntilClosed();
        // The whole request may be dropped or answered, but nothing else.
        EXPECT_TRUE (reply.empty() || reply == okReply) << reply.substr (0, 200);
        EXPECT_EQ (partial.readUntilClosed(), "");
        // No Bonjour thread survives the processor.
        EXPECT_EQ (countThreadsNamed ("jucey_Bonjour"), 0);
    }
}

TEST (LocalMode, DamagedAndOversizedPicturesGetTheErrorToastAndTouchNoOtherPicture)
{
    LocalProcessor p;
    p.prepare();
    ASSERT_NE (p.port(), 0);

    RawClient first (p.port());
    ASSERT_TRUE (first.send (postRequest ("/picture", pictureBody ("kept", jpegDataUrl (8, 8)))));
    ASSERT_EQ (first.readReply(), okReply);
    const auto keptDataUrl = [&] { return p->getPictureStore().displayDataUrls().at ("kept"); }();
    const auto filesBefore = p.pictureFiles();
    // Clears the toast of the first picture, so each case below sees only its own.
    p->takeToasts();

    for (const auto& [name, bytes] : images::refusedImages())
    {
        RawClient client (p.port());
        // Each refused image is labelled image/jpeg whatever its bytes hold.
        ASSERT_TRUE (client.send (postRequest ("/picture", pictureBody (name, juce::String ("data:image/jpeg;base64,")
                                                                                  + juce::Base64::toBase64 (bytes.data(), bytes.size())))))
            << name;
        EXPECT_EQ (client.readReply(), okReply) << name;
        EXPECT_EQ (p->takeToasts(), std::vector<nlohmann::json> { errorToast }) << name;
    }

    // Only the first picture is stored, and it keeps its position, files and display data URL.
    EXPECT_EQ (p.positions(), (std::map<juce::String, int32_t> { { "kept", 0 } }));
    EXPECT_EQ (p.pictureFiles(), filesBefore);
    EXPECT_EQ (p->getPictureStore().displayDataUrls().at ("kept"), keptDataUrl);
}

TEST (LocalModeBesideTheCloud, APhoneIsServedAndARenameAnnouncedWhileAnEditWaitsOnAServiceThatAnswersNothing)
{
    SilentService service;
    ServiceAddressOverride pointAtSilence (service.baseUrl());

    LocalProcessor p;
    p.prepare();
    ASSERT_NE (p.port(), 0);
    // Signed in, in cloud mode, the endpoint gone as a switch to cloud mode leaves it.
    ASSERT_TRUE (eventually ([&] { return p->getCloudSession().getJobsPool().getNumJobs() == 0; }));
    runOnMessageThread ([&] {
        p->getStateTree().setProperty (StateIds::mode, 1);
        p->getCloudSession().adoptMode (Mode::cloud);
        p->getCloudSession().setStatusValue ("logged", true);
    });
    p->disableLocalAsync();
    p.waitForJobs();
    ASSERT_EQ (p.port(), 0);
    ASSERT_TRUE (eventually ([&] { return p.ownServices().empty(); }));

    // The edit waits far longer than everything below may take on a busy machine, so that it is
    // still waiting at the end however slowly the rest goes: neither its own limit nor the
    // service's silence ends it first.
    constexpr auto editWaits = 10min;
    const auto usualLimits = TransferLimits::defaults();
    auto patient = usualLimits;
    patient.stall = editWaits;
    // Raises the stall limit for transfers; the ScopeGuard restores the usual limits even when an
    // assertion leaves the test early.
    TransferLimits::setDefaults (patient);
    const juce::ScopeGuard restoreLimits { [usualLimits] { TransferLimits::setDefaults (usualLimits); } };
    // Shared ownership keeps the flag alive for a callback that may run after the test body ends.
    auto editDone = std::make_shared<std::atomic<bool>> (false);
    runOnMessageThread ([&] {
        p->getCloudSession().setEditTimeLimit (editWaits);
        p->createProject ("Album", [editDone] (bool) { *editDone = true; });
    });
    // The edit has reached the silent service and is now waiting for a reply.
    ASSERT_TRUE (eventually ([&] { return service.received ("POST /api/v1/projects/"); }));

    // Mode 2 is local.
    runOnMessageThread ([&] { p->setMode (2); });

    // Generous for a busy machine, yet far below the edit's wait.
    constexpr auto deadline = 20s;
    std::map<std::string, int> services;
    ASSERT_TRUE (eventually ([&] { services = p.ownServices(); return services.count (p.serviceName()) == 1; }, deadline))
        << "the phone found no endpoint";
    const auto [code, body] = curlPost (services[p.serviceName()], pictureBody ("while-editing", jpegDataUrl (16, 12)));
    EXPECT_EQ (code, 200) << body;
    EXPECT_EQ (p.positions().count ("while-editing"), 1u);

    juce::AudioProcessor::TrackProperties drums;
    drums.name = "Drums";
    p->updateTrackProperties (drums);
    EXPECT_TRUE (eventually ([&] { auto s = p.ownServices(); return s.size() == 1 && s.count (p.serviceName ("Drums")) == 1; }, deadline))
        << "the rename was not announced";

    // The endpoint was served and renamed while the edit was still waiting.
    EXPECT_FALSE (editDone->load()) << "the edit did not wait all along: the endpoint had nothing to wait behind";
}

TEST (LocalModeShortage, APicturePostedWhileMemoryRunsShortIsAnsweredAndTheInstanceWorksOnceMemoryIsBack)
{
    LocalProcessor p;
    p.prepare();
    const auto port = p.port();
    ASSERT_NE (port, 0);
    const auto dataUrl = jpegDataUrl (16, 12);

    /** Posts a picture as a phone does (a connection of its own, closed after the reply). */
    const auto post = [&] (const juce::String& id) {
        RawClient phone (port);
        std::string reply;
        if (phone.send (postRequest ("/picture", pictureBody (id, dataUrl), false)))
            reply = phone.readReply (60s);
        return reply;
    };

    /** The ids of the pictures that a save holds, and of those that the store holds. */
    const auto savedAndStored = [&] {
        juce::MemoryBlock blob;
        p->getStateInformation (blob);
        std::set<juce::String> saved, stored;
        if (const auto contents = StateBlob::read (blob.getData(), blob.getSize()))
            for (const auto& picture : contents->pictures)
                saved.insert (picture.id);
        for (const auto& [id, position] : p.positions())
            stored.insert (id);
        return std::make_pair (saved, stored);
    };

    // Until a post runs out of allocations to fail.
    constexpr long most = 20000;
    long n = 1;
    // The nth allocation fails in each run, with n rising until a post in which no allocation
    // failed, and at most 20000 runs.
    for (bool failed = true; failed && n < most; ++n)
    {
        const auto id = "short-" + juce::String (n);
        // The phone connects before failing begins, and only the exchange runs while allocations
        // fail.
        RawClient phone (port);
        const auto request = postRequest ("/picture", pictureBody (id, dataUrl), false);
        std::string reply;
        // The phone's side runs on the message thread, whose allocations never fail: only the
        // instance runs short. The failing ends once the answer is in.
        runOnMessageThread ([&] {
            allocations::fail (n, false, allocations::smallestFailing);
            if (phone.send (request))
                reply = phone.readReply (60s);
            allocations::stopFailing();
        });
        failed = allocations::anyFailed();
        // Lets notifications posted during the run finish before the checks.
        flushMessageThread();

        EXPECT_EQ (reply.rfind ("HTTP/1.1 ", 0), 0u) << "allocation " << n << ": the phone got no answer: " << reply.substr (0, 80);
        const auto toasts = p->takeToasts();
        const bool toldReceived = std::find (toasts.begin(), toasts.end(), receivedToast) != toasts.end();
        const bool stored = p.positions().count (id) == 1;
        // The received toast may only come for a picture that was really stored.
        EXPECT_TRUE (stored || ! toldReceived) << "allocation " << n << ": the page heard of a picture that is not stored";

        // Memory is back: the next picture is stored and the save holds every picture.
        const auto after = "after-" + juce::String (n);
        EXPECT_EQ (post (after), okReply) << "allocation " << n;
        EXPECT_EQ (p->takeToasts(), std::vector<nlohmann::json> { receivedToast }) << "allocation " << n;
        const auto [saved, storedIds] = savedAndStored();
        EXPECT_EQ (storedIds.count (after), 1u) << "allocation " << n;
        std::vector<juce::String> differ;
        std::set_symmetric_difference (saved.begin(), saved.end(), storedIds.begin(), storedIds.end(), std::back_inserter (differ));
        // Any id found in only one of the save and the store is a mismatch.
        EXPECT_TRUE (differ.empty()) << "allocation " << n << ": saved or stored alone: " << juce::StringArray (differ.data(), (int) differ.size()).joinIntoString (", ");

        if (HasFailure())
            break;
    }
    if (! HasFailure())
        expectTheSweepEndedAndReachedSomething (n, most);
    RecordProperty ("allocationsSwept", (int) n - 1);
}

TEST (LocalModeShortage, AnInstanceThatGoesWhileMemoryRunsShortClosesItsPortAndWithdrawsItsName)
{
    // Nothing may leave the destructor, and the endpoint must not outlive it, on the message
    // thread (where hosts mostly destroy instances) or on a host's own thread.
    struct Case
    {
        const char* where;
        bool onHostThread;
    };
    // Instances are mostly destroyed on the message thread, but may also be destroyed on a host
    // thread.
    const Case cases[] = { { "on the message thread", false }, { "on a host thread", true } };

    // Every name announced during the sweep, checked once at the end.
    std::set<std::string> names;
    for (const auto& c : cases)
    {
        constexpr long most = 5000;
        long n = 1;
        for (bool failed = true; failed && n < most; ++n)
        {
            LocalProcessor p;
            p.prepare();
            const auto port = p.port();
            ASSERT_NE (port, 0) << c.where << ", allocation " << n;
            names.insert (p.serviceName());

            if (c.onHostThread)
            {
                std::thread host ([&] {
                    allocations::fail (n, false, allocations::smallestFailing);
                    // Resetting the pointer destroys the processor while allocations fail.
                    p.processor.reset();
                    allocations::stopFailing();
                });
                host.join();
            }
            else
            {
                runOnMessageThread ([&] {
                    allocations::fail (n, false, allocations::smallestFailing, allocations::Threads::all);
                    p.processor.reset();
                    allocations::stopFailing();
                });
            }
            failed = allocations::anyFailed();
            flushMessageThread();

            // The destroyed instance no longer listens on its port.
            EXPECT_EQ (listeningSocketsOnLocalPort (port), 0) << c.where << ", allocation " << n << ": the port is still held";
            // A failure ends the whole test, skipping the check on names.
            if (HasFailure())
                return;
        }
        expectTheSweepEndedAndReachedSomething (n, most, std::string (c.where) + ": ");
        RecordProperty (std::string ("allocationsSwept ") + c.where, (int) n - 1);
    }

    // Announced names go with their instances (checked once: each look takes a while).
    std::map<std::string, int> left;
    // None of the sweep's names may still be listed.
    EXPECT_TRUE (eventually ([&] {
        left = browseVarnoltServices();
        return std::none_of (left.begin(), left.end(), [&] (const auto& service) { return names.count (service.first) != 0; });
    })) << "names still announced";
}
