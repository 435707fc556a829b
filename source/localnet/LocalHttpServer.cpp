// The only file that includes Beast: it takes long to compile.
#include "localnet/LocalHttpServer.h"
#include "localnet/LocalNetworkPeers.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <list>
#include <mutex>
#include <optional>
#include <sstream>
#include <string_view>
#include <thread>
#include <utility>

namespace varnolt
{
namespace
{
namespace beast = boost::beast;
namespace http = boost::beast::http;
namespace net = boost::asio;
using tcp = net::ip::tcp;
using boost::system::error_code;

struct Route
{
    std::string path;
    LocalHttpServer::Handler handler;
    LocalHttpServer::Limits limits;
    std::string peerAddressOverride;
};

/** A connection as the admission sees it. */
class AdmittedConnection
{
public:
    virtual ~AdmittedConnection() = default;
    /** Waiting for a request with nothing unread: closing it loses no request. */
    virtual bool isIdle() = 0;
    /** The client closed its side or the connection broke. */
    virtual bool clientHasGone() = 0;
    virtual void closeNow() = 0;
};

/** Keeps the open connections and the admitted body bytes within the limits. Lives on the
    server's one thread, so it needs no lock. */
class Admission
{
public:
    using Place = std::list<AdmittedConnection*>::iterator;

    explicit Admission (const LocalHttpServer::Limits& limits)
        : maxConnections ((std::size_t) std::max (1, limits.maxConnections)), maxBytes (limits.maxBufferedBytes)
    {
    }

    /** True when one more connection may open, after closing, when every place is taken, one
        whose client has gone or else the oldest one that waits for a request with nothing unread.
        False when none can give way. */
    bool makeRoom()
    {
        if (open.size() < maxConnections)
            return true;

        auto candidate = std::find_if (open.begin(), open.end(), [] (AdmittedConnection* c) { return c->clientHasGone(); });
        if (candidate == open.end())
            candidate = std::find_if (open.begin(), open.end(), [] (AdmittedConnection* c) { return c->isIdle(); });
        if (candidate == open.end())
            return false;

        (*candidate)->closeNow(); // leaves through its own leave()
        return open.size() < maxConnections;
    }

    Place enter (AdmittedConnection& connection) { return open.insert (open.end(), &connection); }
    void leave (Place place) { open.erase (place); }

    bool reserveBytes (std::uint64_t bytes)
    {
        if (bytes > maxBytes - reservedBytes)
            return false;
        reservedBytes += bytes;
        return true;
    }

    bool hasRoomFor (std::uint64_t bytes) const { return bytes <= maxBytes - reservedBytes; }

    void releaseBytes (std::uint64_t bytes) { reservedBytes -= std::min (bytes, reservedBytes); }

    /** The server is going: the connections it drops are not answered. */
    void serverStops() { stopping = true; }
    bool serverIsStopping() const { return stopping; }

private:
    bool stopping = false;
    const std::size_t maxConnections;
    const std::uint64_t maxBytes;
    std::uint64_t reservedBytes = 0;
    std::list<AdmittedConnection*> open; // oldest first
};

// Sent without allocating: to a connection turned away, or one whose request ran short of memory.
constexpr std::string_view unavailableReply = "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
constexpr std::string_view forbiddenReply = "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";

/** Sends a short answer if it fits the socket buffer now, then ends the sending side and reads
    away what the client sent already: closing with unread input would reset the connection and
    could destroy the answer before the client reads it. Allocates nothing; the caller closes. */
void answerBeforeClosing (int fd, std::string_view reply)
{
    [[maybe_unused]] const auto sent = ::send (fd, reply.data(), reply.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    ::shutdown (fd, SHUT_WR);
    std::array<char, 4096> unread;
    for (int i = 0; i < 64 && ::recv (fd, unread.data(), unread.size(), MSG_DONTWAIT) > 0; ++i)
    {
    }
}

std::string emptyReply (const char* statusLine)
{
    return std::string (statusLine) + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
}

bool isParseError (const error_code& ec)
{
    return ec.category() == make_error_code (http::error::bad_target).category()
        && ec != http::error::end_of_stream && ec != http::error::partial_message;
}

/** One client connection: reads requests one after another (pipelined ones too) and answers them. */
class Connection final : public AdmittedConnection,
                         public std::enable_shared_from_this<Connection>
{
public:
    /** Takes the socket only once everything it needs has been made: until then a failure leaves
        it with the caller. */
    Connection (tcp::socket&& socket, std::shared_ptr<const Route> routeToServe, std::shared_ptr<Admission> admissionToUse)
        : stream (std::move (socket)),
          route (std::move (routeToServe)),
          admission (std::move (admissionToUse))
    {
    }

    /** A connection that goes while it is open, and not because the server stops, was dropped
        by a step that ran short of memory: a request under way is answered so, and so is one that
        may still be on its way to a connection that has answered nothing yet. Only a connection
        kept alive between requests closes without a word, as clients expect. */
    ~Connection() override
    {
        if (stream.socket().is_open() && ! admission->serverIsStopping() && (! answeredOnce || ! isIdle()))
            answerBeforeClosing (stream.socket().native_handle(), unavailableReply);
        leaveAdmission();
    }

    /** Takes a place among the open connections; the connection counts from then on. */
    void enterAdmission() { place = admission->enter (*this); }

    bool isIdle() override
    {
        if (requestUnderWay())
            return false;
        // Bytes that arrived but are not read yet may be a whole request from a real client.
        int unread = 0;
        return ::ioctl (stream.socket().native_handle(), FIONREAD, &unread) == 0 && unread == 0;
    }
    void closeNow() override { close(); }

    /** Bytes already read but not yet handled (the header's handler may still wait its turn) are
        a request under way, however little of it came. */
    bool requestUnderWay() const { return ! waitingForRequest || buffer.size() > 0 || (parser && parser->got_some()); }

    bool clientHasGone() override
    {
        pollfd entry { stream.socket().native_handle(), POLLRDHUP, 0 };
        return ::poll (&entry, 1, 0) > 0 && (entry.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
    }

    void readNextRequest()
    {
        waitingForRequest = true;
        // The body grows only with bytes that actually arrive: a claimed length allocates nothing.
        parser.emplace();
        parser->body_limit (route->limits.maxBodyBytes);
        parser->header_limit (route->limits.maxHeaderBytes);
        stream.expires_after (std::chrono::seconds (route->limits.requestTimeoutSeconds));
        http::async_read_header (stream, buffer, *parser,
                                 [self = shared_from_this()] (error_code ec, std::size_t) { self->onHeader (ec); });
    }

private:
    void onHeader (error_code ec)
    {
        if (ec)
            return fail (ec);

        waitingForRequest = false;
        const auto& request = parser->get();
        // Browsers send an Origin with every cross-origin post; the app never does.
        if (request.find (http::field::origin) != request.end())
            return answerAndClose (emptyReply ("HTTP/1.1 403 Forbidden"));

        const auto target = std::string_view (request.target().data(), request.target().size());
        const auto path = target.substr (0, target.find ('?'));
        if (request.method() != http::verb::post || path != route->path)
            return answerAndClose (emptyReply ("HTTP/1.1 404 Not Found"));

        // A body announced larger than the room left is refused before any of it is read. Bytes
        // are counted as they arrive, so that a mere claim holds no room.
        if (! admission->hasRoomFor (parser->content_length().value_or (0)))
            return answerAndClose (emptyReply ("HTTP/1.1 503 Service Unavailable"));

        stream.expires_after (std::chrono::seconds (route->limits.contentTimeoutSeconds));
        if (beast::iequals (request[http::field::expect], "100-continue") && ! parser->is_done())
        {
            static const std::string continueReply = "HTTP/1.1 100 Continue\r\n\r\n";
            net::async_write (stream, net::buffer (continueReply),
                              [self = shared_from_this()] (error_code writeError, std::size_t) {
                                  if (! writeError)
                                      self->readBody();
                              });
            return;
        }
        readBody();
    }

    void readBody()
    {
        if (parser->is_done()) // no body, or all of it came with the head
            return onBodyBytes ({});
        http::async_read_some (stream, buffer, *parser,
                               [self = shared_from_this()] (error_code ec, std::size_t) { self->onBodyBytes (ec); });
    }

    void onBodyBytes (error_code ec)
    {
        if (ec)
            return fail (ec);

        // The request that would take the total past the limit is the one refused.
        const std::uint64_t held = parser->get().body().size();
        if (held > reservedBytes)
        {
            if (! admission->reserveBytes (held - reservedBytes))
                return answerAndClose (emptyReply ("HTTP/1.1 503 Service Unavailable"));
            reservedBytes = held;
        }

        if (parser->is_done())
            return onRequest ({});
        readBody();
    }

    void onRequest (error_code ec)
    {
        if (ec)
            return fail (ec);

        auto& request = parser->get();
        keepAlive = request.keep_alive();
        const auto body = beast::buffers_to_string (request.body().data());
        parser.reset();

        std::ostringstream out;
        try
        {
            route->handler (body, out);
            // A stream that ran short of memory has dropped the rest of the reply.
            if (! out)
                throw std::bad_alloc();
            reply = out.str();
        }
        catch (...)
        {
            reply = emptyReply ("HTTP/1.1 500 Internal Server Error");
            keepAlive = false;
        }
        releaseReservedBytes();

        if (reply.empty())
            return close();

        stream.expires_after (std::chrono::seconds (route->limits.contentTimeoutSeconds));
        net::async_write (stream, net::buffer (reply),
                          [self = shared_from_this()] (error_code writeError, std::size_t) {
                              if (writeError)
                                  return self->close();
                              if (self->keepAlive)
                                  return self->readNextRequest();
                              self->lingerAndClose();
                          });
        answeredOnce = true;
    }

    void fail (error_code ec)
    {
        if (ec == http::error::header_limit)
            return answerAndClose (emptyReply ("HTTP/1.1 431 Request Header Fields Too Large"));
        if (ec == http::error::body_limit)
            return answerAndClose (emptyReply ("HTTP/1.1 413 Payload Too Large"));
        if (isParseError (ec))
            return answerAndClose (emptyReply ("HTTP/1.1 400 Bad Request"));
        close(); // time-out, end of stream or a broken connection
    }

    void answerAndClose (std::string text)
    {
        waitingForRequest = true; // nothing of value left: may make room for a new connection
        releaseReservedBytes();
        parser.reset();
        reply = std::move (text);
        stream.expires_after (std::chrono::seconds (route->limits.requestTimeoutSeconds));
        net::async_write (stream, net::buffer (reply),
                          [self = shared_from_this()] (error_code ec, std::size_t) {
                              if (ec)
                                  return self->close();
                              self->lingerAndClose();
                          });
        answeredOnce = true;
    }

    /** Closing with unread input would reset the connection and could destroy the answer before
        the client reads it: stop sending, then drain what the client still sends for a while. */
    void lingerAndClose()
    {
        waitingForRequest = true;
        error_code ignored;
        stream.socket().shutdown (tcp::socket::shutdown_send, ignored);
        stream.expires_after (std::chrono::seconds (route->limits.requestTimeoutSeconds));
        drain();
    }

    void drain()
    {
        stream.async_read_some (net::buffer (discard),
                                [self = shared_from_this()] (error_code ec, std::size_t) {
                                    if (ec)
                                        return self->close();
                                    self->drain();
                                });
    }

    void close()
    {
        error_code ignored;
        stream.socket().shutdown (tcp::socket::shutdown_both, ignored);
        stream.close(); // a read still pending on the parser ends aborted; the parser stays until then
        leaveAdmission();
    }

    void releaseReservedBytes()
    {
        admission->releaseBytes (std::exchange (reservedBytes, 0));
    }

    void leaveAdmission()
    {
        releaseReservedBytes();
        if (place)
            admission->leave (*std::exchange (place, std::nullopt));
    }

    beast::tcp_stream stream;
    beast::flat_buffer buffer;
    std::optional<http::request_parser<http::dynamic_body>> parser;
    std::shared_ptr<const Route> route;
    std::shared_ptr<Admission> admission;
    std::optional<Admission::Place> place;
    bool waitingForRequest = true;
    // Set once a reply is on its way: from then on the client knows the connection's end.
    bool answeredOnce = false;
    std::uint64_t reservedBytes = 0;
    std::string reply;
    bool keepAlive = false;
    std::array<char, 4096> discard {};
};

/** Opens the acceptor's socket close-on-exec from the start: a process that the host or a helper
    starts meanwhile must not inherit the listening port. */
void openCloseOnExec (tcp::acceptor& acceptor, const tcp& protocol, error_code& ec)
{
    const int fd = ::socket (protocol.family(), SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
    {
        ec.assign (errno, boost::system::system_category());
        return;
    }
    acceptor.assign (protocol, fd, ec);
    if (ec)
        ::close (fd);
}

/** Turns a connection away without holding it: a short answer if it fits the socket buffer now,
    then close. */
void refuseAtOnce (int fd, std::string_view reply)
{
    answerBeforeClosing (fd, reply);
    ::close (fd);
}

/** Accepts connections until the context stops; when accepting fails (no file descriptors left,
    for instance) it waits a moment instead of spinning. */
class Acceptor
{
public:
    Acceptor (net::io_context& context, std::uint16_t port, std::shared_ptr<const Route> routeToServe)
        : acceptor (context),
          retryTimer (context),
          route (std::move (routeToServe)),
          admission (std::make_shared<Admission> (route->limits))
    {
        error_code ec;
        openCloseOnExec (acceptor, tcp::v6(), ec);
        if (! ec)
            acceptor.set_option (net::ip::v6_only (false), ec);

        tcp::endpoint endpoint (net::ip::address_v6::any(), port);
        if (ec)
        {
            acceptor = tcp::acceptor (context);
            ec = {};
            openCloseOnExec (acceptor, tcp::v4(), ec);
            if (ec)
                throw boost::system::system_error (ec);
            endpoint = tcp::endpoint (net::ip::address_v4::any(), port);
        }

        // SO_REUSEADDR only: it lets a restart bind while old connections linger in TIME_WAIT, yet
        // Linux still refuses a port that another socket listens on. SO_REUSEPORT would not.
        acceptor.set_option (tcp::acceptor::reuse_address (true));
        acceptor.bind (endpoint);
        acceptor.listen (net::socket_base::max_listen_connections);
        acceptor.non_blocking (true);
    }

    std::uint16_t boundPort() const { return acceptor.local_endpoint().port(); }

    void acceptNext()
    {
        acceptor.async_wait (tcp::acceptor::wait_read, [this] (error_code ec) {
            armed = false;
            if (ec == net::error::operation_aborted)
                return;

            if (ec)
                return retryAfter (std::chrono::milliseconds (50));

            // Behind the handlers that are ready now: a connection whose request bytes were just
            // read must have its turn before it is judged idle.
            net::post (acceptor.get_executor(), [this] {
                armed = false;
                if (acceptWaiting())
                    return acceptNext();
                retryAfter (std::chrono::milliseconds (50)); // no descriptors left, for instance
            });
            armed = true;
        });
        armed = true;
    }

    /** Accepts again unless it is about to: a step that ran short of memory may have ended the
        round of waiting and accepting. */
    void keepAccepting()
    {
        if (! armed)
            acceptNext();
    }

    void serverStops() { admission->serverStops(); }

private:

    void retryAfter (std::chrono::milliseconds wait)
    {
        retryTimer.expires_after (wait);
        retryTimer.async_wait ([this] (error_code timerError) {
            armed = false;
            if (! timerError)
                acceptNext();
        });
        armed = true;
    }

    /** Accepts what waits, a bounded number at a time. False when accepting failed for a reason
        that will not go away at once. */
    bool acceptWaiting()
    {
        for (int i = 0; i < 64; ++i)
        {
            sockaddr_storage peer {};
            socklen_t length = sizeof (peer);
            // accept4 gives the descriptor close-on-exec in the same step: no fork in between can
            // inherit it.
            const int fd = ::accept4 (acceptor.native_handle(), reinterpret_cast<sockaddr*> (&peer), &length,
                                      SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (fd < 0)
            {
                if (errno == EINTR || errno == ECONNABORTED)
                    continue;
                return errno == EAGAIN || errno == EWOULDBLOCK;
            }

            // A peer that is not served is turned away before a byte of it is read, and before it
            // can take the place of a connection that is.
            bool served = false, room = false;
            try
            {
                served = servesPeer (peer);
                room = served && admission->makeRoom();
            }
            catch (const std::exception&)
            {
                refuseAtOnce (fd, unavailableReply);
                continue;
            }
            if (! served)
                refuseAtOnce (fd, forbiddenReply);
            else if (room)
                admit (fd, peer);
            else
                refuseAtOnce (fd, unavailableReply);
        }
        return true;
    }

    void admit (int fd, const sockaddr_storage& peer)
    {
        error_code ec;
        tcp::socket socket (acceptor.get_executor());
        try
        {
            socket.assign (peer.ss_family == AF_INET ? tcp::v4() : tcp::v6(), fd, ec);
        }
        catch (const std::exception&)
        {
            // The socket took nothing: the descriptor is still ours.
            refuseAtOnce (fd, unavailableReply);
            return;
        }
        if (ec)
        {
            ::close (fd);
            return;
        }

        std::shared_ptr<Connection> connection;
        try
        {
            connection = std::make_shared<Connection> (std::move (socket), route, admission);
        }
        catch (const std::exception&)
        {
            // The socket stays here until the connection has been made.
            if (socket.is_open())
                answerBeforeClosing (socket.native_handle(), unavailableReply);
            return;
        }
        try
        {
            connection->enterAdmission();
            connection->readNextRequest();
        }
        catch (const std::exception&)
        {
            // The connection goes with the last reference, answering as it goes.
        }
    }

    bool servesPeer (const sockaddr_storage& peer)
    {
        if (! route->peerAddressOverride.empty())
            return ownNetworks.serves (IpAddress::fromText (route->peerAddressOverride));
        return ownNetworks.serves (IpAddress::fromSocketAddress (reinterpret_cast<const sockaddr*> (&peer)));
    }

    tcp::acceptor acceptor;
    net::steady_timer retryTimer;
    // Whether a wait, a posted accept or a retry is pending, one of which goes on accepting.
    bool armed = false;
    std::shared_ptr<const Route> route;
    std::shared_ptr<Admission> admission;
    OwnNetworksCache ownNetworks;
};
} // namespace

struct LocalHttpServer::Impl
{
    std::mutex mutex;
    Route route;
    std::uint16_t port = 0;
    bool stopped = false;
    net::io_context* running = nullptr;
};

LocalHttpServer::LocalHttpServer() : impl (std::make_unique<Impl>()) {}

LocalHttpServer::~LocalHttpServer() = default;

void LocalHttpServer::setRoute (std::string path, Handler handler)
{
    const std::scoped_lock lock (impl->mutex);
    impl->route.path = std::move (path);
    impl->route.handler = std::move (handler);
}

void LocalHttpServer::setPort (std::uint16_t port)
{
    const std::scoped_lock lock (impl->mutex);
    impl->port = port;
    impl->stopped = false;
}

std::uint16_t LocalHttpServer::getPort() const
{
    const std::scoped_lock lock (impl->mutex);
    return impl->port;
}

void LocalHttpServer::setLimits (const Limits& limits)
{
    const std::scoped_lock lock (impl->mutex);
    impl->route.limits = limits;
}

void LocalHttpServer::setPeerAddressOverride (std::string numericAddress)
{
    const std::scoped_lock lock (impl->mutex);
    impl->route.peerAddressOverride = std::move (numericAddress);
}

void LocalHttpServer::start (const ListeningCallback& onListening)
{
    std::shared_ptr<const Route> route;
    std::uint16_t port = 0;
    {
        const std::scoped_lock lock (impl->mutex);
        if (impl->stopped)
            return;
        route = std::make_shared<const Route> (impl->route);
        port = impl->port;
    }

    net::io_context context (1);
    {
        Acceptor acceptor (context, port, route); // throws when the port cannot be bound
        {
            const std::scoped_lock lock (impl->mutex);
            if (impl->stopped)
                return;
            impl->running = &context;
        }

        struct ForgetContext
        {
            Impl& server;
            ~ForgetContext()
            {
                const std::scoped_lock lock (server.mutex);
                server.running = nullptr;
            }
        } forgetContext { *impl };

        if (onListening)
            onListening (acceptor.boundPort());

        for (;;)
        {
            try
            {
                acceptor.keepAccepting();
                context.run();
                break;
            }
            catch (const std::exception&)
            {
                // A step ran short of memory: what it served has answered and gone. Serve on,
                // after a moment when memory stays short.
                std::this_thread::sleep_for (std::chrono::milliseconds (10));
            }
        }
        acceptor.serverStops();
    }
    // Destroying the context drops the open connections with their pending operations.
}

void LocalHttpServer::stop()
{
    const std::scoped_lock lock (impl->mutex);
    impl->stopped = true;
    if (impl->running != nullptr)
        impl->running->stop();
}
} // namespace varnolt
