/*
 * Exercises HttpRequest as a copyable template: a shared request carries the headers, and withGet,
 * withPost and withProperty give copies that hold their own verb, URL and body, which perform()
 * sends to a fake service. The tests then compare the fake's record of what it received. They also
 * fix how status codes, non-JSON bodies and unreachable hosts come back as values in the response,
 * and how API, plain and WebSocket addresses follow a base URL.
 */
#include "cloud/HttpRequest.h"
#include "cloud/ServiceAddresses.h"
#include "support/FakeService.h"

#include <gtest/gtest.h>

namespace varnolt::test
{
namespace
{
/** The shared template as the processor builds it when no token is stored. */
HttpRequest signedOutTemplate()
{
    HttpRequest request;
    request.headers.set ("Content-Type", "application/json");
    // An empty Authorization value is set on purpose so the header keeps its line and its place,
    // as the empty-authorization test checks.
    request.headers.set ("Authorization", "");
    return request;
}

struct HttpRequestTest : ::testing::Test
{
    FakeService service;
    ServiceUrlOverride pointAtFake { service.baseUrl() };
};
} // namespace

TEST_F (HttpRequestTest, GetSendsNoBodyAndTheTemplateHeaders)
{
    auto request = signedOutTemplate().withGet (apiUrl ("/me"));
    request.headers.set ("Authorization", "Bearer valid-token");
    const auto response = request.perform();

    EXPECT_EQ (response.statusCode, 200);
    EXPECT_TRUE (response.result.wasOk());
    EXPECT_EQ (response.json["user"]["id"].toString(), "user-1");
    // perform() leaves the response on the request too, so the returned copy and request.response
    // must agree.
    EXPECT_EQ (request.response.body, response.body);

    const auto received = service.requestsTo ("GET", "/api/v1/me");
    ASSERT_EQ (received.size(), 1u);
    EXPECT_EQ (received[0]["body"], "");
    // A GET sends no body, so no length header reaches the service.
    EXPECT_FALSE (received[0]["headers"].contains ("content-length"));
    EXPECT_EQ (received[0]["headers"]["content-type"], "application/json");
    EXPECT_EQ (received[0]["headers"]["authorization"], "Bearer valid-token");
}

TEST_F (HttpRequestTest, PostSendsItsBodyAsMultiLineJsonWithPropertiesInTheOrderAdded)
{
    auto track = std::make_unique<juce::DynamicObject>();
    // A two-byte UTF-8 sequence, which must reach the service byte for byte.
    track->setProperty ("title", juce::String::fromUTF8 ("Ch\xc5\x93ur"));
    const auto response = signedOutTemplate()
                              .withPost (apiUrl ("/tracks/"))
                              .withProperty ("version_id", "v1")
                              .withProperty ("track", juce::var (track.release()))
                              .perform();

    // Without a token the service refuses; what matters here is what it received.
    EXPECT_EQ (response.statusCode, 401);
    const auto received = service.requestsTo ("POST", "/api/v1/tracks/");
    ASSERT_EQ (received.size(), 1u);
    // The expected body has CRLF line breaks, two-space indents and properties in the order they
    // were added: version_id before track.
    EXPECT_EQ (received[0]["body"], "{\r\n  \"version_id\": \"v1\",\r\n  \"track\": {\r\n    \"title\": \"Ch\xc5\x93ur\"\r\n  }\r\n}");
    EXPECT_EQ (received[0]["headers"]["content-type"], "application/json");
}

TEST_F (HttpRequestTest, PutIsMadeBySettingTheVerbOnACopy)
{
    auto request = signedOutTemplate().withPost (apiUrl ("/pictures/p1")).withProperty ("project_id", "a");
    // Only the verb changes; the URL and the body set through withPost are kept and sent with PUT.
    request.verb = "PUT";
    request.perform();

    const auto received = service.requestsTo ("PUT", "/api/v1/pictures/p1");
    ASSERT_EQ (received.size(), 1u);
    EXPECT_EQ (received[0]["body"], "{\r\n  \"project_id\": \"a\"\r\n}");
}

TEST_F (HttpRequestTest, AnEmptyAuthorizationStillGivesItsHeaderLine)
{
    const auto request = signedOutTemplate();
    // Each header gives one "Key: value\n" line, even when the value is empty.
    EXPECT_EQ (request.headersText(), "Content-Type: application/json\nAuthorization: \n");

    auto copy = request;
    // A lowercase key replaces the existing Authorization entry in place, and only in the copy:
    // the original's text is unchanged afterwards.
    copy.headers.set ("authorization", "Bearer t");
    EXPECT_EQ (copy.headersText(), "Content-Type: application/json\nAuthorization: Bearer t\n")
        << "keys ignore case and keep their place";
    EXPECT_EQ (request.headersText(), "Content-Type: application/json\nAuthorization: \n");

    // serviceUrl, not apiUrl, because /check lies outside /api/v1.
    const auto response = request.withGet (serviceUrl ("/check")).perform();
    EXPECT_EQ (response.statusCode, 200);
    const auto received = service.requestsTo ("GET", "/check");
    ASSERT_EQ (received.size(), 1u);
    EXPECT_EQ (received[0]["headers"]["content-type"], "application/json");
    // libcurl leaves out a header whose value is empty, so no token of any kind reaches the service.
    EXPECT_EQ (received[0]["headers"].value ("authorization", ""), "");
}

TEST_F (HttpRequestTest, StatusCodesAndBodiesAreValuesNotFailures)
{
    service.answer ({ { "method", "GET" }, { "path", "/api/v1/me" }, { "status", 401 }, { "body", "{\"error\":1}" }, { "times", 1 } });
    auto unauthorised = signedOutTemplate().withGet (apiUrl ("/me")).perform();
    EXPECT_EQ (unauthorised.statusCode, 401);
    // An HTTP error status is still a successful exchange: result reports only transport and parse
    // problems.
    EXPECT_TRUE (unauthorised.result.wasOk());
    EXPECT_EQ (unauthorised.body, "{\"error\":1}");

    service.answer ({ { "method", "GET" }, { "path", "/api/v1/projects" }, { "status", 200 }, { "body", "<html>busy</html>" } });
    const auto notJson = signedOutTemplate().withGet (apiUrl ("/projects")).perform();
    EXPECT_EQ (notJson.statusCode, 200);
    EXPECT_EQ (notJson.body, "<html>busy</html>");
    // A body that is not JSON fails the result but is still kept whole in body.
    EXPECT_TRUE (notJson.result.failed());
    EXPECT_TRUE (notJson.json.isVoid());
}

TEST (HttpRequest, AnUnreachableHostGivesStatusZeroAndNoBody)
{
    const auto response = signedOutTemplate().withGet (unreachableBaseUrl() + "/check").perform();
    // Nothing answered, so the status stays 0 and the result carries the connection message.
    EXPECT_EQ (response.statusCode, 0);
    EXPECT_TRUE (response.body.isEmpty());
    EXPECT_TRUE (response.json.isVoid());
    EXPECT_EQ (response.result.getErrorMessage(), "HTTP request failed, check your internet connection");
}

TEST (HttpRequest, WithPropertyOnATemporaryLeavesTheTemplateBodyEmpty)
{
    const auto shared = signedOutTemplate();
    auto copy = shared.withPost ("http://127.0.0.1:1/x").withProperty ("project", "a");
    auto copyOfCopy = copy;
    // Called on an lvalue, withProperty adds to copyOfCopy itself, leaving copy with its one
    // property.
    copyOfCopy.withProperty ("extra", 1);

    EXPECT_EQ (shared.body.getProperties().size(), 0);
    EXPECT_TRUE (shared.verb.isEmpty() && shared.url.isEmpty());
    EXPECT_EQ (copy.body.getProperties().size(), 1) << "a copy gets a body of its own";
    EXPECT_EQ (copyOfCopy.body.getProperties().size(), 2);
    // shared was never performed, so its response keeps its defaults: status 0 and an ok result.
    EXPECT_EQ (shared.response.statusCode, 0);
    EXPECT_TRUE (shared.response.result.wasOk());
}

TEST (ServiceAddresses, ApiAndServicePathsFollowTheBaseUrl)
{
    {
        ServiceUrlOverride staging ("http://127.0.0.1:8123/");
        // The trailing slash of the override is dropped, so paths join without a doubled slash.
        EXPECT_EQ (serviceBaseUrl(), "http://127.0.0.1:8123");
        EXPECT_EQ (apiUrl ("/me"), "http://127.0.0.1:8123/api/v1/me");
        EXPECT_EQ (serviceUrl ("/check"), "http://127.0.0.1:8123/check");
        EXPECT_EQ (serviceWebSocketUrl(), "ws://127.0.0.1:8123/socket");
    }
    unsetenv ("VARNOLT_SERVICE_URL");
    const auto built = serviceBaseUrl();
    // With the variable unset, the built-in base is an https address with no trailing slash.
    EXPECT_EQ (built.rfind ("https://", 0), 0u);
    EXPECT_NE (built.back(), '/');
    EXPECT_EQ (apiUrl ("/projects"), built + "/api/v1/projects");
    EXPECT_EQ (serviceWebSocketUrl(), "wss://" + built.substr (8) + "/socket");
}
} // namespace varnolt::test
