/*
 * Helpers for tests that drive an HTTP server and other networking over loopback on Linux.
 * RawClient speaks raw bytes over one TCP socket and keeps unread bytes in pending, so readReply
 * can cut out exactly one HTTP reply and leave any later bytes for the next call. RunningServer
 * runs a LocalHttpServer on its own thread and blocks until the bound port is known, while
 * SilentService accepts connections and records what arrives but never answers. The remaining
 * functions read /proc to inspect this process's sockets, threads and memory, run shell commands,
 * occupy ports and parse avahi-browse output.
 */
#include "LocalNetTestSupport.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>
#include <utility>

namespace varnolt::test
{
// A failed connect closes the socket, leaving fd at -1, so later send and fill calls return false
// instead of touching a dead descriptor.
RawClient::RawClient (std::uint16_t port)
{
    fd = ::socket (AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons (port);
    address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
    if (fd >= 0 && ::connect (fd, reinterpret_cast<sockaddr*> (&address), sizeof (address)) != 0)
        close();
}

// The returned client owns connectedSocket from now on and closes it when destroyed.
RawClient RawClient::adopt (int connectedSocket)
{
    RawClient client;
    client.fd = connectedSocket;
    return client;
}

RawClient::~RawClient() { close(); }

// Leaving other.fd at -1 means only the new object will close the descriptor.
RawClient::RawClient (RawClient&& other) noexcept
    : fd (std::exchange (other.fd, -1)), pending (std::move (other.pending)), peerClosed (other.peerClosed)
{
}

// std::exchange clears fd before closing, so repeated calls and the destructor after an explicit
// close do nothing.
void RawClient::close()
{
    if (fd >= 0)
        ::close (std::exchange (fd, -1));
}

// Loops because send may write only part of the buffer; EINTR retries, and MSG_NOSIGNAL turns a
// write to a closed peer into an error return instead of SIGPIPE. An empty string on an open
// socket returns true.
bool RawClient::send (const std::string& bytes)
{
    std::size_t sent = 0;
    while (fd >= 0 && sent < bytes.size())
    {
        const auto n = ::send (fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        sent += static_cast<std::size_t> (n);
    }
    return fd >= 0;
}

// Waits until the deadline for readable data, then appends one recv of at most 64 KiB to pending.
// Returns false on timeout, on a closed socket, or at end of stream; end of stream and recv errors
// set peerClosed so every later call returns at once. Remaining time is truncated to whole
// milliseconds, so under 1 ms left already counts as expired.
bool RawClient::fill (std::chrono::steady_clock::time_point deadline)
{
    if (fd < 0 || peerClosed)
        return false;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds> (deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0)
        return false;
    pollfd entry { fd, POLLIN, 0 };
    const int ready = ::poll (&entry, 1, static_cast<int> (left.count()));
    if (ready < 0 && errno == EINTR)
        return fill (deadline);
    if (ready <= 0)
        return false;
    char chunk[65536];
    const auto n = ::recv (fd, chunk, sizeof (chunk), 0);
    if (n < 0 && errno == EINTR)
        return fill (deadline);
    if (n <= 0)
    {
        peerClosed = true;
        return false;
    }
    pending.append (chunk, static_cast<std::size_t> (n));
    return true;
}

// Returns one whole reply: the head up to the blank line plus Content-Length body bytes. Example:
// a blank line found at index 40 with "Content-Length: 5" gives total 40 + 4 + 5 = 49 bytes;
// anything past byte 49 stays in pending for the next call. On timeout or close it returns an
// empty string and keeps the partial bytes.
std::string RawClient::readReply (std::chrono::milliseconds wait)
{
    const auto deadline = std::chrono::steady_clock::now() + wait;
    for (;;)
    {
        if (const auto headEnd = pending.find ("\r\n\r\n"); headEnd != std::string::npos)
        {
            std::size_t bodyLength = 0;
            const auto head = pending.substr (0, headEnd);
            // The match is case-sensitive and needs exactly one space; 16 is the length of
            // "Content-Length: ". Without the field the body is taken as empty.
            if (const auto field = head.find ("Content-Length: "); field != std::string::npos)
                bodyLength = std::stoul (head.substr (field + 16));
            const auto total = headEnd + 4 + bodyLength;
            if (pending.size() >= total)
            {
                auto reply = pending.substr (0, total);
                pending.erase (0, total);
                return reply;
            }
        }
        if (! fill (deadline))
            return {};
    }
}

// Reads until the peer closes or the deadline passes, then hands back everything buffered,
// including bytes left over by readReply, and empties pending.
std::string RawClient::readUntilClosed (std::chrono::milliseconds wait)
{
    const auto deadline = std::chrono::steady_clock::now() + wait;
    while (fill (deadline)) {}
    return std::exchange (pending, {});
}

// Polls with zero timeout, so it never waits. When data is readable, MSG_PEEK looks at one byte
// without consuming it, so pending replies stay readable; a recv result of 0 or an error means the
// server closed.
bool RawClient::closedByServer()
{
    if (fd < 0 || peerClosed)
        return true;
    pollfd entry { fd, POLLIN, 0 };
    if (::poll (&entry, 1, 0) <= 0)
        return false;
    char byte;
    const auto n = ::recv (fd, &byte, 1, MSG_PEEK);
    return n <= 0;
}

std::string statusLineOf (const std::string& reply)
{
    // Without a CRLF, find returns npos and the whole reply is returned.
    return reply.substr (0, reply.find ("\r\n"));
}

std::string postRequest (const std::string& path, const std::string& body, bool keepAlive)
{
    // Content-Length counts body bytes; keepAlive false adds Connection: close, asking the server
    // to end the connection after replying.
    return "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
         + (keepAlive ? "" : "Connection: close\r\n")
         + "Content-Length: " + std::to_string (body.size()) + "\r\n\r\n" + body;
}

LocalHttpServer::Handler RecordingHandler::handler()
{
    // The lock lets a test call received() while the server thread is still recording bodies.
    return [this] (const std::string& body, std::ostream& reply) {
        {
            const std::scoped_lock lock (mutex);
            bodies.push_back (body);
        }
        reply << okReply;
    };
}

std::vector<std::string> RecordingHandler::received()
{
    // Returns a copy, so the caller can iterate while more requests arrive.
    const std::scoped_lock lock (mutex);
    return bodies;
}

RunningServer::RunningServer (LocalHttpServer::Handler handler, std::uint16_t port, const LocalHttpServer::Limits& limits,
                              const std::string& peerAddressOverride)
{
    httpServer.setRoute ("/picture", std::move (handler));
    httpServer.setLimits (limits);
    httpServer.setPeerAddressOverride (peerAddressOverride);
    httpServer.setPort (port);

    std::promise<std::uint16_t> listening;
    auto reported = listening.get_future();
    // The constructor blocks on the future until start reports the bound port or throws. On a
    // throw the thread is joined before rethrowing, so a failed constructor leaves no running
    // thread.
    thread = std::thread ([this, &listening] {
        try
        {
            httpServer.start ([&listening] (std::uint16_t bound) { listening.set_value (bound); });
        }
        catch (...)
        {
            listening.set_exception (std::current_exception());
        }
    });
    try
    {
        boundPort = reported.get();
    }
    catch (...)
    {
        thread.join();
        throw;
    }
}

RunningServer::~RunningServer() { stopAndJoin(); }

void RunningServer::stopAndJoin()
{
    // Stopping first lets start return so the join can finish; the joinable check lets the
    // destructor run after an explicit call without joining twice.
    httpServer.stop();
    if (thread.joinable())
        thread.join();
}

SilentService::SilentService()
{
    // The zeroed sin_port asks the kernel for a free port, which getsockname reads back; any
    // failed step throws before the serve thread starts.
    listener = ::socket (AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
    socklen_t length = sizeof (address);
    if (listener < 0 || ::bind (listener, reinterpret_cast<sockaddr*> (&address), sizeof (address)) != 0
        || ::listen (listener, 64) != 0 || ::getsockname (listener, reinterpret_cast<sockaddr*> (&address), &length) != 0)
        throw std::runtime_error ("silent service: cannot listen");
    port = ntohs (address.sin_port);
    thread = std::thread ([this] { serve(); });
}

SilentService::~SilentService()
{
    // serve checks ending after each poll of at most 100 ms, so the join waits no longer than
    // that; descriptors close only after the join, so serve never uses a closed one.
    ending = true;
    thread.join();
    for (const auto& connection : connections)
        if (connection.first >= 0)
            ::close (connection.first);
    ::close (listener);
}

std::string SilentService::baseUrl() const { return "http://127.0.0.1:" + std::to_string (port); }

// A prefix test (rfind at 0) over every connection, closed ones included since their bytes are
// kept, e.g. a requestLine of "POST /picture HTTP/1.1".
bool SilentService::received (const std::string& requestLine)
{
    const std::lock_guard<std::mutex> held (lock);
    return std::any_of (connections.begin(), connections.end(), [&] (const auto& c) { return c.second.rfind (requestLine, 0) == 0; });
}

// Each round rebuilds the poll set: the listener at index 0, then open connections, with which[e -
// 1] mapping poll slot e back to its connection. The lock is released during poll so received()
// does not wait up to 100 ms. Bytes are only read and stored; no reply is ever written.
void SilentService::serve()
{
    while (! ending)
    {
        std::vector<pollfd> entries { { listener, POLLIN, 0 } };
        std::vector<std::size_t> which;
        {
            const std::lock_guard<std::mutex> held (lock);
            for (std::size_t i = 0; i < connections.size(); ++i)
                if (connections[i].first >= 0)
                {
                    entries.push_back ({ connections[i].first, POLLIN, 0 });
                    which.push_back (i);
                }
        }
        if (::poll (entries.data(), entries.size(), 100) <= 0)
            continue;

        const std::lock_guard<std::mutex> held (lock);
        for (std::size_t e = 1; e < entries.size(); ++e)
        {
            if ((entries[e].revents & (POLLIN | POLLHUP | POLLERR)) == 0)
                continue;
            auto& [fd, bytes] = connections[which[e - 1]];
            char chunk[4096];
            // MSG_DONTWAIT keeps a spurious wakeup from blocking the loop while it holds the lock.
            const auto n = ::recv (fd, chunk, sizeof (chunk), MSG_DONTWAIT);
            if (n > 0)
                bytes.append (chunk, (std::size_t) n);
            else if (n == 0 || (errno != EAGAIN && errno != EINTR))
                ::close (std::exchange (fd, -1)); // the client gave up
        }
        // A connection accepted here joins the poll set on the next round.
        if ((entries[0].revents & POLLIN) != 0)
            if (const int fd = ::accept4 (listener, nullptr, nullptr, SOCK_CLOEXEC); fd >= 0)
                connections.emplace_back (fd, std::string());
    }
}

ServiceAddressOverride::ServiceAddressOverride (const std::string& baseUrl)
{
    // Remembers any existing value so the destructor can restore it, or unset the variable if it
    // was absent; setenv changes the environment of the whole process.
    if (const char* current = std::getenv ("VARNOLT_SERVICE_URL"))
        previous = current;
    ::setenv ("VARNOLT_SERVICE_URL", baseUrl.c_str(), 1);
}

ServiceAddressOverride::~ServiceAddressOverride()
{
    if (previous)
        ::setenv ("VARNOLT_SERVICE_URL", previous->c_str(), 1);
    else
        ::unsetenv ("VARNOLT_SERVICE_URL");
}

CommandResult runCommand (const std::string& command)
{
    CommandResult result;
    // Runs the command through the shell and captures stdout only; stderr is captured only when
    // the command redirects it. If popen fails, the default-constructed result is returned.
    FILE* pipe = ::popen (command.c_str(), "r");
    if (pipe == nullptr)
        return result;
    char chunk[4096];
    while (const auto n = std::fread (chunk, 1, sizeof (chunk), pipe))
        result.output.append (chunk, n);
    const int status = ::pclose (pipe);
    // A child ended by a signal reports -1.
    result.exitCode = WIFEXITED (status) ? WEXITSTATUS (status) : -1;
    return result;
}

CommandResult runChildTestWithoutSystemBus (const std::string& fullTestName, const std::string& launcher)
{
    char self[4096] = {};
    // readlink adds no terminator; the zeroed buffer and size - 1 leave one.
    if (::readlink ("/proc/self/exe", self, sizeof (self) - 1) <= 0)
        return {};
    // Reruns this test binary on one test, optionally through launcher, with the system bus
    // address pointing at a socket path that does not exist. Including disabled tests lets the
    // child run a test that normal runs skip.
    return runCommand ("DBUS_SYSTEM_BUS_ADDRESS=unix:path=/nonexistent/varnolt-no-bus " + launcher + " '" + self
                       + "' --gtest_also_run_disabled_tests --gtest_filter=" + fullTestName + " 2>&1");
}

// For each thread of this process whose comm equals name, reads the first line of its syscall
// file: the call it is blocked in with its arguments, or "running". The kernel truncates comm to
// 15 characters, so longer names never match.
std::vector<std::string> syscallsOfThreadsNamed (const std::string& name)
{
    std::vector<std::string> result;
    for (const auto& task : std::filesystem::directory_iterator ("/proc/self/task"))
    {
        std::ifstream comm (task.path() / "comm");
        std::string threadName, syscall;
        if (std::getline (comm, threadName) && threadName == name)
        {
            std::ifstream file (task.path() / "syscall");
            std::getline (file, syscall);
            result.push_back (syscall);
        }
    }
    return result;
}

// The first statm field is total virtual size in pages; an unreadable file yields 0.
std::size_t addressSpaceBytes()
{
    std::ifstream statm ("/proc/self/statm");
    std::size_t pages = 0;
    statm >> pages;
    return pages * static_cast<std::size_t> (::sysconf (_SC_PAGESIZE));
}

PortHolder::PortHolder (Kind kind, std::uint16_t wanted)
{
    // ipv6Any clears IPV6_V6ONLY so one socket covers IPv4 as well. If bind or listen fails the
    // constructor returns with port unset here, so callers compare port with wanted; wanted 0 gets
    // a kernel-chosen port read back below.
    const bool v6 = kind == Kind::ipv6Any;
    fd = ::socket (v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1, off = 0;
    if (kind == Kind::ipv4AnyWithReuseAddress)
        ::setsockopt (fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof (on));
    if (kind == Kind::ipv4AnyWithReusePort)
        ::setsockopt (fd, SOL_SOCKET, SO_REUSEPORT, &on, sizeof (on));
    int bound = -1;
    if (v6)
    {
        ::setsockopt (fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof (off));
        sockaddr_in6 address {};
        address.sin6_family = AF_INET6;
        address.sin6_addr = in6addr_any;
        address.sin6_port = htons (wanted);
        bound = ::bind (fd, reinterpret_cast<sockaddr*> (&address), sizeof (address));
    }
    else
    {
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl (kind == Kind::ipv4Loopback ? INADDR_LOOPBACK : INADDR_ANY);
        address.sin_port = htons (wanted);
        bound = ::bind (fd, reinterpret_cast<sockaddr*> (&address), sizeof (address));
    }
    if (bound != 0 || ::listen (fd, 4) != 0)
        return;
    sockaddr_storage address {};
    socklen_t length = sizeof (address);
    ::getsockname (fd, reinterpret_cast<sockaddr*> (&address), &length);
    port = ntohs (v6 ? reinterpret_cast<sockaddr_in6*> (&address)->sin6_port : reinterpret_cast<sockaddr_in*> (&address)->sin_port);
}

PortHolder::~PortHolder() { ::close (fd); }

std::unique_ptr<PortHolder> holdPortWhenFree (std::uint16_t port)
{
    // Retries every 5 ms until a holder on the IPv4 wildcard gets exactly this port; after 120 s
    // the last holder is returned anyway, and its port differs from the one asked for.
    const auto deadline = std::chrono::steady_clock::now() + 120s;
    for (;;)
    {
        auto holder = std::make_unique<PortHolder> (PortHolder::Kind::ipv4Any, port);
        if (holder->port == port || std::chrono::steady_clock::now() >= deadline)
            return holder;
        std::this_thread::sleep_for (5ms);
    }
}

// Decodes avahi escapes: a backslash and three decimal digits become that byte, so "My\032Box"
// becomes "My Box"; any other backslash takes the next character literally.
std::string unescapeAvahiName (const std::string& text)
{
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i)
    {
        if (text[i] == '\\' && i + 3 < text.size() && std::isdigit (static_cast<unsigned char> (text[i + 1])))
        {
            out += static_cast<char> (std::stoi (text.substr (i + 1, 3)));
            i += 3;
        }
        else if (text[i] == '\\' && i + 1 < text.size())
            out += text[++i];
        else
            out += text[i];
    }
    return out;
}

// With -r, -p and -t, resolved entries are lines starting with "=", split on ';' into interface,
// protocol, name, type, domain, host, address and port. The result maps name to port; a name seen
// on several interfaces or protocols keeps its last port. Empty output gives an empty map.
std::map<std::string, int> browseVarnoltServices()
{
    std::map<std::string, int> services;
    // avahi-browse can wait forever on a service withdrawn while it resolves it; callers poll again.
    std::istringstream lines (runCommand ("timeout -k 2 5 avahi-browse -rpt _varnolt._udp 2>/dev/null").output);
    for (std::string line; std::getline (lines, line);)
    {
        std::vector<std::string> fields;
        std::istringstream parts (line);
        for (std::string field; std::getline (parts, field, ';');)
            fields.push_back (field);
        if (fields.size() >= 9 && fields[0] == "=" && fields[4] == "_varnolt._udp" && fields[5] == "local")
            services[unescapeAvahiName (fields[3])] = std::stoi (fields[8]);
    }
    return services;
}
namespace
{
/** One row of the kernel's TCP tables. */
struct TcpSocketRow
{
    // state is the kernel's hex state code; inode links the row to a descriptor in /proc/self/fd.
    std::string state, inode;
    // For a listening socket, the connections that wait for it to accept them.
    long receiveQueue = 0;
};

// These tables list every socket in the network namespace, not just this process's. The local
// column is hex address:port, so "0100007F:1F90" is port 0x1F90 = 8080; queues is
// "transmit:receive" in hex. Lines with missing fields have no colon and are skipped.
std::vector<TcpSocketRow> tcpSocketsOnLocalPort (std::uint16_t port)
{
    std::vector<TcpSocketRow> rows;
    for (const char* table : { "/proc/net/tcp", "/proc/net/tcp6" })
    {
        std::ifstream in (table);
        std::string line;
        std::getline (in, line); // column names
        while (std::getline (in, line))
        {
            std::istringstream fields (line);
            std::string slot, local, remote, queues, timer, retransmits, uid, timeout;
            TcpSocketRow row;
            fields >> slot >> local >> remote >> row.state >> queues >> timer >> retransmits >> uid >> timeout >> row.inode;
            const auto colon = local.rfind (':'), queueColon = queues.find (':');
            if (colon == std::string::npos || queueColon == std::string::npos
                || std::stoul (local.substr (colon + 1), nullptr, 16) != port)
                continue;
            row.receiveQueue = std::stol (queues.substr (queueColon + 1), nullptr, 16);
            rows.push_back (std::move (row));
        }
    }
    return rows;
}

// The state code for a listening socket.
constexpr auto listeningState = "0A";

/** This process's TCP sockets on the local port, listening ones or the others. */
int socketsOnLocalPort (std::uint16_t port, bool listening)
{
    // Matching inodes are counted only when this process holds a descriptor for them. A link
    // "socket:[12345]" has size 14, and substr(8, 5) yields "12345".
    std::set<std::string> inodes;
    for (const auto& row : tcpSocketsOnLocalPort (port))
        if ((row.state == listeningState) == listening)
            inodes.insert (row.inode);

    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator ("/proc/self/fd"))
    {
        std::error_code ec;
        const auto target = std::filesystem::read_symlink (entry.path(), ec).string();
        if (! ec && target.rfind ("socket:[", 0) == 0
            && inodes.count (target.substr (8, target.size() - 9)) != 0)
            ++count;
    }
    return count;
}
} // namespace

int connectedSocketsOnLocalPort (std::uint16_t port) { return socketsOnLocalPort (port, false); }

int listeningSocketsOnLocalPort (std::uint16_t port) { return socketsOnLocalPort (port, true); }

std::optional<long> connectionsWaitingToBeAccepted (std::uint16_t port)
{
    // Returns the first listening row's queue, even if another process owns that listener; nullopt
    // means nothing listens on the port.
    for (const auto& row : tcpSocketsOnLocalPort (port))
        if (row.state == listeningState)
            return row.receiveQueue;
    return std::nullopt;
}

void expectTheSweepEndedAndReachedSomething (long next, long most, const std::string& where)
{
    // where prefixes both messages, and EXPECT rather than ASSERT lets the test go on after a
    // failure.
    EXPECT_LT (next, most) << where << "the sweep did not end";
    EXPECT_GT (next, 2) << where << "no allocation failed: the sweep tried nothing";
}
} // namespace varnolt::test
