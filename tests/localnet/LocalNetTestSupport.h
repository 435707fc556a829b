#pragma once

#include "localnet/LocalHttpServer.h"
#include "support/ThreadNames.h"

#include <chrono>
#include <cstdint>
#include <atomic>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace varnolt::test
{
using namespace std::chrono_literals;

/** A plain TCP client on loopback, so that tests can send exactly the bytes they mean. */
class RawClient
{
public:
    explicit RawClient (std::uint16_t port);
    ~RawClient();
    RawClient (RawClient&& other) noexcept;
    RawClient& operator= (RawClient&&) = delete;

    /** Takes over a socket that is connected already; -1 gives a client that is not connected. */
    static RawClient adopt (int connectedSocket);

    bool isConnected() const { return fd >= 0; }

    /** False when the peer has closed or reset the connection. */
    bool send (const std::string& bytes);

    /** Reads one reply: the head and as many body bytes as its Content-Length says. Empty when
        the connection ends first or nothing complete arrives within the wait. */
    std::string readReply (std::chrono::milliseconds wait = 10s);

    /** Everything until the server closes the connection (or the wait ends). */
    std::string readUntilClosed (std::chrono::milliseconds wait = 10s);

    /** True when the server has closed the connection (checked without waiting). */
    bool closedByServer();

    void close();

private:
    RawClient() = default;
    bool fill (std::chrono::steady_clock::time_point deadline);

    int fd = -1;
    std::string pending;
    bool peerClosed = false;
};

/** The status line of a reply ("HTTP/1.1 200 OK"), or empty. */
std::string statusLineOf (const std::string& reply);

/** A whole POST request for path with body. */
std::string postRequest (const std::string& path, const std::string& body, bool keepAlive = true);

/** The Part-exact 200 reply, written by the test handlers. */
inline const std::string okReply = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nOK";

/** A handler that keeps every body it is given and answers with the 200 reply. */
class RecordingHandler
{
public:
    LocalHttpServer::Handler handler();
    std::vector<std::string> received();

private:
    std::mutex mutex;
    std::vector<std::string> bodies;
};

/** Runs a LocalHttpServer on its own thread, the way the plug-in does; stops and joins it when
    destroyed. */
class RunningServer
{
public:
    explicit RunningServer (LocalHttpServer::Handler handler, std::uint16_t port = 0,
                            const LocalHttpServer::Limits& limits = {},
                            const std::string& peerAddressOverride = {});
    ~RunningServer();

    std::uint16_t port() const { return boundPort; }
    LocalHttpServer& server() { return httpServer; }
    void stopAndJoin();

private:
    LocalHttpServer httpServer;
    std::thread thread;
    std::uint16_t boundPort = 0;
};

/** The maker's service as a network that has gone quiet: a loopback listener that accepts every
    connection and keeps what it receives, and never answers. */
class SilentService
{
public:
    SilentService();
    ~SilentService();
    SilentService (const SilentService&) = delete;
    SilentService& operator= (const SilentService&) = delete;

    /** "http://127.0.0.1:<port>". */
    std::string baseUrl() const;
    /** Whether some connection has sent a request whose first line begins with requestLine
        ("POST /api/v1/projects/"). */
    bool received (const std::string& requestLine);

private:
    void serve();

    int listener = -1;
    std::uint16_t port = 0;
    std::mutex lock;
    std::vector<std::pair<int, std::string>> connections; // descriptor and what it sent
    std::atomic<bool> ending { false };
    std::thread thread;
};

/** Points the plug-in's service addresses at baseUrl while it lives. */
class ServiceAddressOverride
{
public:
    explicit ServiceAddressOverride (const std::string& baseUrl);
    ~ServiceAddressOverride();
    ServiceAddressOverride (const ServiceAddressOverride&) = delete;
    ServiceAddressOverride& operator= (const ServiceAddressOverride&) = delete;

private:
    std::optional<std::string> previous;
};

struct CommandResult
{
    int exitCode = -1;
    std::string output;
};

/** Runs a shell command and collects its standard output. */
CommandResult runCommand (const std::string& command);

/** A socket of another program that holds a port (0: one the system picks). Port is 0 when the
    port could not be taken. */
struct PortHolder
{
    enum class Kind
    {
        ipv4Any,
        ipv4Loopback,
        ipv6Any,
        ipv4AnyWithReuseAddress,
        ipv4AnyWithReusePort
    };

    explicit PortHolder (Kind kind, std::uint16_t wanted = 0);
    ~PortHolder();
    PortHolder (const PortHolder&) = delete;
    PortHolder& operator= (const PortHolder&) = delete;

    int fd = -1;
    std::uint16_t port = 0;
};

/** Holds a port for the test. Other test processes' instances may have it, one after another, and
    each takes it at once when it starts: wait, and try often enough to win a short gap. */
std::unique_ptr<PortHolder> holdPortWhenFree (std::uint16_t port);

/** avahi-browse writes a name's special bytes as \DDD (decimal); turns them back into bytes. */
std::string unescapeAvahiName (const std::string& text);

/** The resolved _varnolt._udp services as another program on this computer sees them:
    instance name to port. */
std::map<std::string, int> browseVarnoltServices();

/** Runs one disabled test of this test program in a child process whose system bus address leads
    nowhere, so that no DNS-SD daemon can be reached; its exit code and output. A launcher
    ("unshare --net") runs the child in its turn. */
CommandResult runChildTestWithoutSystemBus (const std::string& fullTestName, const std::string& launcher = {});

/** True when that child's output says its one test passed. */
inline bool childTestPassed (const CommandResult& result)
{
    return result.exitCode == 0 && result.output.find ("[  PASSED  ] 1 test") != std::string::npos;
}

/** For each thread of that name, /proc's line for the system call it is blocked in: the number,
    then the arguments in hexadecimal. */
std::vector<std::string> syscallsOfThreadsNamed (const std::string& name);

/** How many descriptors of this process are connected TCP sockets whose own port is port: the
    server's side of its connections, not the clients' side. */
int connectedSocketsOnLocalPort (std::uint16_t port);

/** This process's listening sockets on the local port. */
int listeningSocketsOnLocalPort (std::uint16_t port);

/** How many connections wait in the kernel for the listener on this port to accept them;
    nullopt when nothing listens there. */
std::optional<long> connectionsWaitingToBeAccepted (std::uint16_t port);

/** After a sweep that failed allocation 1, 2, ... until one failed none: it ended before the
    most it may try (next is the number it would have tried next), and it failed at least one.
    where, when given, ends in ": ". */
void expectTheSweepEndedAndReachedSomething (long next, long most, const std::string& where = {});

/** Bytes of address space of this process: also counts memory reserved but not yet touched. */
std::size_t addressSpaceBytes();

/** Repeats check until it holds or the wait ends; returns its last answer. For conditions that
    other processes make true at their own pace. */
template <typename Check>
bool eventually (Check check, std::chrono::milliseconds wait = 15s)
{
    const auto deadline = std::chrono::steady_clock::now() + wait;
    while (! check())
    {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for (100ms);
    }
    return true;
}
} // namespace varnolt::test
