#include "cloud/ServiceOrigin.h"

#include "cloud/ServiceAddresses.h"

#include <algorithm>
#include <cctype>

namespace varnolt
{
namespace
{
std::string lowerCase (std::string text)
{
    std::transform (text.begin(), text.end(), text.begin(), [] (unsigned char c) { return (char) std::tolower (c); });
    return text;
}

int defaultPort (const std::string& scheme)
{
    if (scheme == "http" || scheme == "ws")
        return 80;
    if (scheme == "https" || scheme == "wss")
        return 443;
    return 0;
}
} // namespace

UrlOrigin UrlOrigin::of (const std::string& url)
{
    UrlOrigin origin;
    const auto schemeEnd = url.find ("://");
    if (schemeEnd == std::string::npos || schemeEnd == 0)
        return origin;

    const auto authorityStart = schemeEnd + 3;
    const auto authorityEnd = url.find_first_of ("/?#\\", authorityStart);
    auto authority = url.substr (authorityStart, authorityEnd == std::string::npos ? std::string::npos : authorityEnd - authorityStart);

    // Anything before "@" is user information, not the host.
    if (const auto at = authority.rfind ('@'); at != std::string::npos)
        authority = authority.substr (at + 1);

    auto host = authority;
    int port = 0;
    const auto bracketEnd = authority.rfind (']');
    const auto colon = authority.rfind (':');
    if (colon != std::string::npos && (bracketEnd == std::string::npos || colon > bracketEnd))
    {
        const auto portText = authority.substr (colon + 1);
        host = authority.substr (0, colon);
        if (! portText.empty())
        {
            if (portText.size() > 5 || ! std::all_of (portText.begin(), portText.end(), [] (unsigned char c) { return std::isdigit (c); }))
                return origin;
            port = std::stoi (portText);
        }
    }
    if (host.empty())
        return origin;

    origin.scheme = lowerCase (url.substr (0, schemeEnd));
    origin.host = lowerCase (host);
    origin.port = port != 0 ? port : defaultPort (origin.scheme);
    return origin;
}

bool UrlOrigin::operator== (const UrlOrigin& other) const
{
    return scheme == other.scheme && host == other.host && port == other.port;
}

bool hasServiceOrigin (const std::string& url)
{
    const auto origin = UrlOrigin::of (url);
    return ! origin.host.empty() && origin == UrlOrigin::of (serviceBaseUrl());
}

std::string pushedPictureHeaders (const std::string& url, const std::string& token)
{
    if (! hasServiceOrigin (url))
        return {};
    return "Authorization: Bearer " + token + "\r\n";
}
} // namespace varnolt
