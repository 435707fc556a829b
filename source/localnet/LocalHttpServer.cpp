// The only file that includes Beast: it takes long to compile.
#include "localnet/LocalHttpServer.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <array>
#include <chrono>
#include <mutex>
#include <optional>
#include <sstream>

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
};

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
class Connection : public std::enable_shared_from_this<Connection>
{
public:
    Connection (tcp::socket socket, std::shared_ptr<const Route> routeToServe)
        : stream (std::move (socket)), route (std::move (routeToServe))
    {
    }

    void readNextRequest()
    {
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

        const auto& request = parser->get();
        const auto target = std::string_view (request.target().data(), request.target().size());
        const auto path = target.substr (0, target.find ('?'));
        if (request.method() != http::verb::post || path != route->path)
            return answerAndClose (emptyReply ("HTTP/1.1 404 Not Found"));

        stream.expires_after (std::chrono::seconds (route->limits.contentTimeoutSeconds));
        if (beast::iequals (request[http::field::expect], "100-continue") && ! parser->is_done())
        {
            static const std::string continueReply = "HTTP/1.1 100 Continue\r\n\r\n";
            net::async_write (stream, net::buffer (continueReply),
                              [self = shared_from_this()] (error_code writeError, std::size_t)
                              {
                                  if (! writeError)
                                      self->readBody();
                              });
            return;
        }
        readBody();
    }

    void readBody()
    {
        http::async_read (stream, buffer, *parser,
                          [self = shared_from_this()] (error_code ec, std::size_t) { self->onRequest (ec); });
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
            reply = out.str();
        }
        catch (...)
        {
            reply = emptyReply ("HTTP/1.1 500 Internal Server Error");
            keepAlive = false;
        }

        if (reply.empty())
            return close();

        stream.expires_after (std::chrono::seconds (route->limits.contentTimeoutSeconds));
        net::async_write (stream, net::buffer (reply),
                          [self = shared_from_this()] (error_code writeError, std::size_t)
                          {
                              if (writeError)
                                  return self->close();
                              if (self->keepAlive)
                                  return self->readNextRequest();
                              self->lingerAndClose();
                          });
    }

    void fail (error_code ec)
    {
        if (ec == http::error::header_limit)
            return answerAndClose (emptyReply ("HTTP/1.1 431 Request Header Fields Too Large"));
        if (ec == http::error::body_limit)
            return answerAndClose (emptyReply ("HTTP/1.1 413 Payload Too Large"));
        if (isParseError (ec))
            return answerAndClose (emptyReply ("HTTP/1.1 400 Bad Request"));
        close();  // time-out, end of stream or a broken connection
    }

    void answerAndClose (std::string text)
    {
        parser.reset();
        reply = std::move (text);
        stream.expires_after (std::chrono::seconds (route->limits.requestTimeoutSeconds));
        net::async_write (stream, net::buffer (reply),
                          [self = shared_from_this()] (error_code ec, std::size_t)
                          {
                              if (ec)
                                  return self->close();
                              self->lingerAndClose();
                          });
    }

    /** Closing with unread input would reset the connection and could destroy the answer before
        the client reads it: stop sending, then drain what the client still sends for a while. */
    void lingerAndClose()
    {
        error_code ignored;
        stream.socket().shutdown (tcp::socket::shutdown_send, ignored);
        stream.expires_after (std::chrono::seconds (route->limits.requestTimeoutSeconds));
        drain();
    }

    void drain()
    {
        stream.async_read_some (net::buffer (discard),
                                [self = shared_from_this()] (error_code ec, std::size_t)
                                {
                                    if (ec)
                                        return self->close();
                                    self->drain();
                                });
    }

    void close()
    {
        error_code ignored;
        stream.socket().shutdown (tcp::socket::shutdown_both, ignored);
        stream.close();
    }

    beast::tcp_stream stream;
    beast::flat_buffer buffer;
    std::optional<http::request_parser<http::dynamic_body>> parser;
    std::shared_ptr<const Route> route;
    std::string reply;
    bool keepAlive = false;
    std::array<char, 4096> discard {};
};

/** Accepts connections until the context stops; when accepting fails (no file descriptors left,
    for instance) it waits a moment instead of spinning. */
class Acceptor
{
public:
    Acceptor (net::io_context& context, std::uint16_t port, std::shared_ptr<const Route> routeToServe)
        : acceptor (context), retryTimer (context), route (std::move (routeToServe))
    {
        error_code ec;
        acceptor.open (tcp::v6(), ec);
        if (! ec)
            acceptor.set_option (net::ip::v6_only (false), ec);

        tcp::endpoint endpoint (net::ip::address_v6::any(), port);
        if (ec)
        {
            acceptor = tcp::acceptor (context);
            acceptor.open (tcp::v4());
            endpoint = tcp::endpoint (net::ip::address_v4::any(), port);
        }

        // SO_REUSEADDR only: it lets a restart bind while old connections linger in TIME_WAIT, yet
        // Linux still refuses a port that another socket listens on. SO_REUSEPORT would not.
        acceptor.set_option (tcp::acceptor::reuse_address (true));
        acceptor.bind (endpoint);
        acceptor.listen (net::socket_base::max_listen_connections);
    }

    std::uint16_t boundPort() const { return acceptor.local_endpoint().port(); }

    void acceptNext()
    {
        acceptor.async_accept ([this] (error_code ec, tcp::socket socket)
        {
            if (ec == net::error::operation_aborted)
                return;
            if (! ec)
            {
                std::make_shared<Connection> (std::move (socket), route)->readNextRequest();
                return acceptNext();
            }
            retryTimer.expires_after (std::chrono::milliseconds (50));
            retryTimer.async_wait ([this] (error_code timerError)
            {
                if (! timerError)
                    acceptNext();
            });
        });
    }

private:
    tcp::acceptor acceptor;
    net::steady_timer retryTimer;
    std::shared_ptr<const Route> route;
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
        Acceptor acceptor (context, port, route);  // throws when the port cannot be bound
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

        acceptor.acceptNext();
        context.run();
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
