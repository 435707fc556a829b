#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <string>

namespace varnolt
{
/** A small HTTP/1.1 server with a single POST route, run by the thread that calls start().

    That one thread handles each request to its end before it reads the next, but reads every
    connection asynchronously: a request reaches the handler only once it has been read in full,
    so slow or idle clients never hold up the others, and time-outs close them.

    Requests the route cannot take are answered by the server itself: other paths and methods 404,
    a body above the limit 413 (without reading or allocating it), oversized headers 431 and
    malformed requests 400; the connection is closed after each of these answers.

    Only the computer's own networks and the private ranges are served (isServedPeer): a peer
    from elsewhere is answered 403 and closed as it is accepted, before any of its bytes is read,
    so that it never holds a place. Any request that carries an Origin header (browsers send one
    with every cross-origin post, the app never does) gets 403 too.

    At most maxConnections connections are open at once. A new connection beyond them takes the
    place of one whose client has gone, or else of the oldest one that waits for a request with
    nothing unread; when there is none, it is answered 503 and closed at once. The bodies being read hold at most maxBufferedBytes
    together: a request announcing more than the room left, or whose bytes would take the total
    past it, is answered 503. Every descriptor is close-on-exec.
*/
class LocalHttpServer
{
public:
    /** Receives the request body and writes the complete reply (status line, headers and body) to
        reply; those bytes go to the client unchanged. A handler that writes nothing gets the
        connection closed. */
    using Handler = std::function<void (const std::string& body, std::ostream& reply)>;

    /** Called once the server accepts connections, with the port actually bound. */
    using ListeningCallback = std::function<void (std::uint16_t boundPort)>;

    static constexpr int defaultMaxConnections = 32;
    static constexpr std::uint64_t defaultMaxBufferedBytes = 256u * 1024u * 1024u;

    struct Limits
    {
        int maxConnections = defaultMaxConnections;
        std::uint64_t maxBufferedBytes = defaultMaxBufferedBytes; // bodies of all requests together
        std::uint64_t maxBodyBytes = 64u * 1024u * 1024u;
        std::uint32_t maxHeaderBytes = 16u * 1024u;
        int requestTimeoutSeconds = 5;   // idle wait and the request line with its headers
        int contentTimeoutSeconds = 300; // the body, and writing the reply
    };

    LocalHttpServer();
    ~LocalHttpServer();

    LocalHttpServer (const LocalHttpServer&) = delete;
    LocalHttpServer& operator= (const LocalHttpServer&) = delete;

    /** Binds handler to POST requests whose path, without query string, equals path. */
    void setRoute (std::string path, Handler handler);

    /** The port of the next start; 0 lets the system choose. Setting it begins a new attempt, so
        a stop() that came before it no longer applies. */
    void setPort (std::uint16_t port);
    std::uint16_t getPort() const;

    void setLimits (const Limits& limits);

    /** Tests only: judge every peer of the next start as if it had this numeric address (still
        against the computer's own networks). */
    void setPeerAddressOverride (std::string numericAddress);

    /** Listens on the wildcard address (IPv6 any, also taking IPv4, or IPv4 any where the system
        has no IPv6) and serves until stop(). Throws when the port cannot be bound; another socket
        that holds the port is never shared. If stop() came first, returns at once. */
    void start (const ListeningCallback& onListening = {});

    /** Makes a running start() return once the request in progress is handled; until the port is
        set again, start() returns at once (also when it is called after this). Any thread. */
    void stop();

private:
    struct Impl;
    std::unique_ptr<Impl> impl;
};
} // namespace varnolt
