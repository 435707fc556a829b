/*
 * Decides whether a URL shares the service base URL's origin, so that the bearer token is attached
 * only there. URL text is parsed with libcurl's URL API into scheme, host and port; text with
 * ambiguous characters or user information yields an empty origin. hasServiceOrigin compares two
 * origins and pushedPictureHeaders turns a match into an Authorization header line.
 */
#include "cloud/ServiceOrigin.h"

#include "cloud/ServiceAddresses.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <memory>
#include <optional>

namespace varnolt
{
namespace
{
std::string lowerCase (std::string text)
{
    // Bytes go through unsigned char, since std::tolower on a negative char is undefined.
    std::transform (text.begin(), text.end(), text.begin(), [] (unsigned char c) { return (char) std::tolower (c); });
    return text;
}

/** Characters that different URL parsers read differently: no address of the service has them. */
bool hasAmbiguousCharacters (const std::string& url)
{
    return std::any_of (url.begin(), url.end(), [] (unsigned char c) { return c <= 0x20 || c == 0x7f || c == '\\'; });
}

/** One part of a parsed URL; nothing when the URL lacks it. */
std::optional<std::string> partOf (CURLU* handle, CURLUPart part, unsigned int flags = 0)
{
    // libcurl allocates the part text; it is copied and released with curl_free.
    char* text = nullptr;
    if (curl_url_get (handle, part, &text, flags) != CURLUE_OK || text == nullptr)
        return std::nullopt;
    std::string copy (text);
    curl_free (text);
    return copy;
}
} // namespace

UrlOrigin UrlOrigin::of (const std::string& url)
{
    if (url.empty() || hasAmbiguousCharacters (url))
        return {};

    // libcurl's own parser, so that the host judged here is the host that libcurl connects to.
    std::unique_ptr<CURLU, decltype (&curl_url_cleanup)> handle (curl_url(), &curl_url_cleanup);
    if (handle == nullptr || curl_url_set (handle.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK)
        return {};

    // A URL carrying a user name, password or login options gets no origin.
    if (partOf (handle.get(), CURLUPART_USER) || partOf (handle.get(), CURLUPART_PASSWORD)
        || partOf (handle.get(), CURLUPART_OPTIONS))
        return {};

    const auto scheme = partOf (handle.get(), CURLUPART_SCHEME);
    const auto host = partOf (handle.get(), CURLUPART_HOST);
    const auto port = partOf (handle.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
    if (! scheme || ! host || host->empty() || ! port)
        return {};

    UrlOrigin origin;
    origin.scheme = lowerCase (*scheme);
    origin.host = lowerCase (*host);
    origin.port = std::atoi (port->c_str());
    return origin;
}

bool UrlOrigin::operator== (const UrlOrigin& other) const
{
    return scheme == other.scheme && host == other.host && port == other.port;
}

bool hasServiceOrigin (const std::string& url)
{
    const auto origin = UrlOrigin::of (url);
    // The empty-host check keeps two unparsable URLs, whose empty origins are equal, from
    // matching.
    return ! origin.host.empty() && origin == UrlOrigin::of (serviceBaseUrl());
}

std::string pushedPictureHeaders (const std::string& url, const std::string& token)
{
    if (! hasServiceOrigin (url))
        return {};
    return "Authorization: Bearer " + token + "\r\n";
}
} // namespace varnolt
