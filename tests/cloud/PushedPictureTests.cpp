#include "support/CloudProcessorTest.h"

#include "core/images/PictureFixtures.h"
#include "core/state/UserSettings.h"
#include "core/state/BoundedJson.h"
#include "support/NestedJson.h"

namespace varnolt::test
{
using nlohmann::json;

namespace
{
struct PushedPictureTest : CloudProcessorTest
{
    const Bytes jpeg = encodeJpeg (makePatternImage (64, 48));

    void SetUp() override
    {
        signIn();
        service.clearRequests();
    }

    void receive (const juce::var& message)
    {
        runOnMessageThread ([&] { processor().addLocalPictureFromWebsocket (message); });
    }

    static juce::var messageFor (const juce::String& url)
    {
        auto object = std::make_unique<juce::DynamicObject>();
        object->setProperty ("url", url);
        return juce::var (object.release());
    }

    std::vector<juce::String> storedIds()
    {
        std::vector<juce::String> ids;
        for (const auto& entry : processor().getPictureStore().metadata())
            ids.push_back (entry.first);
        return ids;
    }

    /** Stored pictures of local mode leave their files here (local saving is on by default). */
    static int filesInPictureFolders()
    {
        juce::Array<juce::File> found;
        juce::File (UserSettings::defaultLocalSaveFolder()).findChildFiles (found, juce::File::findFiles, true);
        return found.size();
    }
};

const json receivedToast = { { "type", "success" }, { "message", "A new picture has been received" } };
} // namespace

TEST_F (PushedPictureTest, APictureFromTheServiceIsStoredUnderANewIdWithItsToast)
{
    service.putPushedFile ("p.jpg", toBlock (jpeg), "image/jpeg");
    receive (messageFor (service.url ("/pushed/p.jpg")));
    settle();

    const auto ids = storedIds();
    ASSERT_EQ (ids.size(), 1u);
    EXPECT_EQ (ids[0].length(), 32);
    EXPECT_TRUE (ids[0].containsOnly ("0123456789abcdef"));
    EXPECT_EQ (takeToasts(), std::vector<json> { receivedToast });
    EXPECT_EQ (filesInPictureFolders(), 1);

    const auto asked = service.requestsTo ("GET", "/pushed/p.jpg");
    ASSERT_EQ (asked.size(), 1u);
    EXPECT_EQ (asked[0]["headers"]["authorization"], "Bearer valid-token");
}

TEST_F (PushedPictureTest, AnotherHostNeverReceivesTheToken)
{
    FakeService otherHost;
    otherHost.putFile ("p.jpg", toBlock (jpeg), "image/jpeg");
    receive (messageFor (otherHost.url ("/files/p.jpg")));
    settle();

    const auto asked = otherHost.requestsTo ("GET", "/files/p.jpg");
    ASSERT_EQ (asked.size(), 1u);
    EXPECT_FALSE (asked[0]["headers"].contains ("authorization")) << asked[0].dump();
    EXPECT_EQ (storedIds().size(), 1u);
    EXPECT_EQ (takeToasts(), std::vector<json> { receivedToast });
}

TEST_F (PushedPictureTest, AddressesThatHideAnotherHostBehindTheServicesNeverCarryTheToken)
{
    FakeService otherHost;
    const auto own = "127.0.0.1:" + juce::String (service.port());
    const auto other = "127.0.0.1:" + juce::String (otherHost.port());
    const juce::StringArray addresses {
        "http://" + own + "\\@" + other + "/files/p.jpg",
        "http://" + own + "\\\\@" + other + "/files/p.jpg",
        "http://" + own + "%5C@" + other + "/files/p.jpg",
        "http://" + own + "%5c@" + other + "/files/p.jpg",
        "http://" + own + "@" + other + "/files/p.jpg",
        "http://" + own + ":@" + other + "/files/p.jpg",
        "http://" + own + "\t@" + other + "/files/p.jpg",
        "http://" + other + "#@" + own + "/files/p.jpg",
        "http://" + other + "?@" + own + "/files/p.jpg",
        "http://" + other + "\\@" + own + "/files/p.jpg",
    };
    for (const auto& address : addresses)
        receive (messageFor (address));
    settle();

    // libcurl sends the user information of such an address as Basic credentials; that is the
    // address's own text, never the token.
    const auto carriesToken = [] (const json& request) { return request["headers"].dump().find ("valid-token") != std::string::npos; };
    const auto received = otherHost.requests();
    // The first address is the one libcurl sends to the other host; the test means nothing without it.
    EXPECT_FALSE (received.empty());
    for (const auto& request : received)
        EXPECT_FALSE (carriesToken (request)) << request.dump();
    for (const auto& request : service.requests())
        EXPECT_FALSE (carriesToken (request)) << "refused addresses get no token anywhere: " << request.dump();
}

TEST_F (PushedPictureTest, MessagesWithoutAUsableUrlDoNothing)
{
    auto nullUrl = std::make_unique<juce::DynamicObject>();
    nullUrl->setProperty ("url", juce::var());
    auto numberUrl = std::make_unique<juce::DynamicObject>();
    numberUrl->setProperty ("url", 5);
    auto noUrl = std::make_unique<juce::DynamicObject>();
    noUrl->setProperty ("picture", "x");

    for (const auto& message : { juce::var (nullUrl.release()), juce::var (numberUrl.release()), juce::var (noUrl.release()), juce::var ("text") })
        receive (message);
    settle();

    EXPECT_TRUE (service.requests().empty());
    EXPECT_TRUE (takeToasts().empty());
    EXPECT_TRUE (storedIds().empty());
}

TEST_F (PushedPictureTest, MessagesNestedPastTheLimitDoNothing)
{
    service.putPushedFile ("p.jpg", toBlock (jpeg), "image/jpeg");
    const auto withExtra = [this] (const juce::var& extra) {
        auto message = messageFor (service.url ("/pushed/p.jpg"));
        message.getDynamicObject()->setProperty ("extra", extra);
        return message;
    };

    for (const int depth : { BoundedJson::maxDepth, 5000 })
        receive (withExtra (nestedArrayVar (depth)));
    settle();
    EXPECT_TRUE (service.requests().empty());
    EXPECT_TRUE (takeToasts().empty());
    EXPECT_TRUE (storedIds().empty());

    receive (withExtra (nestedArrayVar (BoundedJson::maxDepth - 1)));
    settle();
    EXPECT_EQ (storedIds().size(), 1u) << "a message at the limit is read";
}

TEST_F (PushedPictureTest, AnUnusableDownloadGivesTheErrorToast)
{
    service.putPushedFile ("page.html", juce::MemoryBlock ("<html>", 6), "text/html");
    receive (messageFor (service.url ("/pushed/page.html")));
    settle();

    EXPECT_TRUE (storedIds().empty());
    EXPECT_EQ (takeToasts(), (std::vector<json> { { { "type", "error" }, { "message", "An error occured" } } }));
}

TEST_F (PushedPictureTest, DestroyingTheProcessorMidDownloadStoresNothing)
{
    service.putPushedFile ("slow.jpg", toBlock (jpeg), "image/jpeg");
    service.answer ({ { "path", "/pushed/slow.jpg" }, { "delayMs", 2000 } });
    receive (messageFor (service.url ("/pushed/slow.jpg")));
    ASSERT_TRUE (eventually ([&] { return countRequests ("GET", "/pushed/slow.jpg") == 1; }));

    fixture.destroy();
    flushMessageThread();

    EXPECT_EQ (filesInPictureFolders(), 0);
}
} // namespace varnolt::test
