/*
 * Builds the service's addresses from one base URL: the VARNOLT_SERVICE_URL environment variable
 * when set and non-empty, else the build's definition.
 */
#include "cloud/ServiceAddresses.h"

#include <cstdlib>

#ifndef VARNOLT_SERVICE_BASE_URL
 #error "VARNOLT_SERVICE_BASE_URL must be defined by the build"
#endif

namespace varnolt
{
std::string serviceBaseUrl()
{
    if (const char* overridden = std::getenv ("VARNOLT_SERVICE_URL"); overridden != nullptr && *overridden != 0)
    {
        std::string url (overridden);
        while (! url.empty() && url.back() == '/')
            url.pop_back();
        return url;
    }
    return VARNOLT_SERVICE_BASE_URL;
}

std::string serviceUrl (const std::string& path)
{
    return serviceBaseUrl() + path;
}

std::string apiUrl (const std::string& path)
{
    return serviceUrl ("/api/v1") + path;
}

std::string serviceWebSocketUrl()
{
    const auto base = serviceBaseUrl();
    const auto schemeEnd = base.find ("://");
    if (schemeEnd == std::string::npos)
        return "wss://" + base + "/socket";

    const auto scheme = base.substr (0, schemeEnd);
    return (scheme == "http" ? "ws" : "wss") + base.substr (schemeEnd) + "/socket";
}
} // namespace varnolt
