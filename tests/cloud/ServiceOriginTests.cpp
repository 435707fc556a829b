#include "cloud/ServiceOrigin.h"
#include "support/FakeService.h"

#include <gtest/gtest.h>

namespace varnolt::test
{
TEST (ServiceOrigin, TheTokenGoesOnlyToTheServicesOwnSchemeHostAndPort)
{
    ServiceUrlOverride service ("https://Service.Example:443");
    struct Case
    {
        const char* url;
        bool own;
    };
    const Case cases[] = {
        { "https://service.example/pushed/a.jpg", true },
        { "HTTPS://SERVICE.EXAMPLE:443/a", true },
        { "https://service.example?x=1", true },
        { "http://service.example/a", false },
        { "https://service.example:8443/a", false },
        { "https://other.example/a", false },
        { "https://service.example.other.example/a", false },
        { "https://service.example@other.example/a", false },
        { "https://other.example/https://service.example/", false },
        { "https://service.example:x/a", false },
        { "//service.example/a", false },
        { "/pushed/a.jpg", false },
        { "", false },
        // Addresses that parsers disagree on are refused whole, even when libcurl would go to the service.
        { "https://service.example\\@other.example/a.jpg", false },
        { "https://service.example\\\\@other.example/a.jpg", false },
        { "https://service.example%5C@other.example/a.jpg", false },
        { "https:\\\\service.example/a.jpg", false },
        { "https://service.example\\a.jpg", false },
        { "https://service.example /a.jpg", false },
        { " https://service.example/a.jpg", false },
        { "https://service.example/a.jpg\t", false },
        { "https://service.example\n@other.example/a.jpg", false },
        { "https://service.example/a\x7f.jpg", false },
        { "https://user@service.example/a.jpg", false },
        { "https://:secret@service.example/a.jpg", false },
        { "https://other.example#@service.example/a.jpg", false },
        { "https://other.example?@service.example/a.jpg", false },
        { "https://service.example:443@other.example/a.jpg", false },
    };
    for (const auto& c : cases)
        EXPECT_EQ (hasServiceOrigin (c.url), c.own) << c.url;

    EXPECT_EQ (pushedPictureHeaders ("https://service.example/a", "t0k"), "Authorization: Bearer t0k\r\n");
    EXPECT_EQ (pushedPictureHeaders ("https://other.example/a", "t0k"), "");
}

TEST (ServiceOrigin, PortsAreComparedAsNumbers)
{
    ServiceUrlOverride service ("http://127.0.0.1:8123");
    EXPECT_TRUE (hasServiceOrigin ("http://127.0.0.1:8123/pushed/a"));
    EXPECT_FALSE (hasServiceOrigin ("http://127.0.0.1:8124/pushed/a"));
    EXPECT_FALSE (hasServiceOrigin ("http://localhost:8123/pushed/a"));
    EXPECT_EQ (UrlOrigin::of ("http://[::1]:80/a").host, "[::1]");
    EXPECT_EQ (UrlOrigin::of ("http://[::1]/a").port, 80);
}
} // namespace varnolt::test
