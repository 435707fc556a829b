// Bytes from a client of the local picture endpoint: a real server on loopback reads them as one
// connection, and the target checks that it answers or closes, and keeps serving.

#include "FuzzSupport.h"

#include "localnet/LocalHttpServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstdio>
#include <future>
#include <thread>

namespace
{
struct Endpoint
{
    varnolt::LocalHttpServer server;
    std::thread thread;
    std::uint16_t port = 0;

    Endpoint()
    {
        varnolt::LocalHttpServer::Limits limits;
        limits.maxBodyBytes = 1u << 20;
        limits.requestTimeoutSeconds = 2;
        limits.contentTimeoutSeconds = 2;
        server.setLimits (limits);
        server.setRoute ("/picture", [] (const std::string& body, std::ostream& reply) {
            reply << "HTTP/1.1 200 OK\r\nContent-Length: " << std::to_string (body.size()).size() << "\r\n\r\n"
                  << body.size();
        });
        server.setPort (0);

        std::promise<std::uint16_t> bound;
        auto boundPort = bound.get_future();
        thread = std::thread ([this, &bound] { server.start ([&bound] (std::uint16_t p) { bound.set_value (p); }); });
        port = boundPort.get();
    }

    ~Endpoint()
    {
        server.stop();
        thread.join();
    }
};

Endpoint& endpoint()
{
    static Endpoint instance;
    return instance;
}

int connectOnce (std::uint16_t port)
{
    const int fd = socket (AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return -1;
    timeval timeout { 20, 0 };
    setsockopt (fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof (timeout));
    setsockopt (fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof (timeout));
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons (port);
    address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
    if (connect (fd, reinterpret_cast<sockaddr*> (&address), sizeof (address)) != 0)
    {
        const auto error = errno;
        close (fd);
        errno = error;
        return -1;
    }
    return fd;
}

/** A refused connection is the server's fault; running short of local ports is the machine's,
    under thousands of connections a second: that is waited out. */
int connectTo (std::uint16_t port)
{
    for (int attempt = 0;; ++attempt)
    {
        const int fd = connectOnce (port);
        if (fd >= 0 || attempt == 200 || (errno != EADDRNOTAVAIL && errno != EAGAIN && errno != EINTR))
            return fd;
        std::this_thread::sleep_for (std::chrono::milliseconds (10));
    }
}

/** Closes with a reset, so that the finished connection holds no local port in TIME_WAIT. */
void closeAtOnce (int fd)
{
    linger reset { 1, 0 };
    setsockopt (fd, SOL_SOCKET, SO_LINGER, &reset, sizeof (reset));
    close (fd);
}

/** Sends the bytes, ends the sending side and reads until the server closes. False when the
    server neither answered nor closed within the time-out. */
bool exchange (std::uint16_t port, const std::uint8_t* data, std::size_t size)
{
    const int fd = connectTo (port);
    if (fd < 0)
    {
        std::perror ("connect");
        return false;
    }

    // The server may answer and close before it has read everything: a failed send is fine.
    for (std::size_t sent = 0; sent < size;)
    {
        const auto n = send (fd, data + sent, size - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        sent += (std::size_t) n;
    }
    shutdown (fd, SHUT_WR);

    char buffer[4096];
    bool closed = false;
    for (;;)
    {
        const auto n = recv (fd, buffer, sizeof (buffer), 0);
        // libFuzzer's time-out alarm interrupts calls every second.
        if (n < 0 && errno == EINTR)
            continue;
        if (n == 0 || (n < 0 && errno == ECONNRESET))
        {
            closed = true;
            break;
        }
        if (n < 0)
        {
            std::perror ("recv");
            break;
        }
    }
    closeAtOnce (fd);
    return closed;
}
} // namespace

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    varnolt::fuzz::initialise();
    endpoint();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    const auto port = endpoint().port;
    if (! exchange (port, data, size))
        __builtin_trap();

    // The server still takes a plain request after whatever came before.
    static const char probe[] = "POST /picture HTTP/1.1\r\nHost: x\r\nContent-Length: 2\r\n\r\n{}";
    if (! exchange (port, reinterpret_cast<const std::uint8_t*> (probe), sizeof (probe) - 1))
        __builtin_trap();
    return 0;
}
