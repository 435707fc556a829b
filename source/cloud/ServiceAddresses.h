#pragma once

#include <string>

namespace varnolt
{
/** The maker's service: base URL of the build, unless VARNOLT_SERVICE_URL overrides it (tests and
    staging point the plug-in at another service). No path, no trailing slash. */
std::string serviceBaseUrl();

/** serviceBaseUrl() followed by the path. */
std::string serviceUrl (const std::string& path);

/** serviceUrl ("/api/v1") followed by the path. */
std::string apiUrl (const std::string& path);

/** The service's websocket URL: the base URL's host with the scheme "wss" and the path "/socket"
    ("ws" for a plain-http base URL, which only a test service uses). */
std::string serviceWebSocketUrl();
} // namespace varnolt
