#pragma once

#include <string>

namespace varnolt
{
/** Scheme, host and port of a URL, for deciding where the user's token may go. */
struct UrlOrigin
{
    std::string scheme;
    std::string host;
    int port = 0;

    /** Lower-cased scheme and host as libcurl reads them; the scheme's default port when none is
        written. An empty scheme and host when the text is no absolute URL, or when it carries user
        information, a backslash, white space or a control character. */
    static UrlOrigin of (const std::string& url);

    bool operator== (const UrlOrigin& other) const;
};

/** Whether the URL lies on the service itself (same scheme, host and port as the base URL). */
bool hasServiceOrigin (const std::string& url);

/** The extra header text for downloading a pushed picture: the bearer token for the service's own
    origin, nothing for any other host. */
std::string pushedPictureHeaders (const std::string& url, const std::string& token);
} // namespace varnolt
