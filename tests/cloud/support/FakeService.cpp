/*
 * Runs the fake service as a node child process, drives it through its HTTP control interface, and
 * redirects the plug-in's service address while a test runs. The constructor makes a work folder,
 * starts node with a port file and a pipe on its standard input, then polls until the port file
 * holds a port; stop ends the process group, closes the pipe and removes the folder, and the
 * destructor calls it. Control helpers all go through send to paths under "/_control", and control
 * turns any status other than 200 into an exception. unreachableBaseUrl and ServiceUrlOverride
 * stand apart from the class.
 */
#include "FakeService.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>

#ifndef VARNOLT_FAKE_SERVICE_DIR
 #error "VARNOLT_FAKE_SERVICE_DIR must be defined by the test build"
#endif
#ifndef VARNOLT_NODE_EXECUTABLE
 #error "VARNOLT_NODE_EXECUTABLE must be defined by the test build"
#endif

namespace varnolt::test
{
namespace
{
// Start is polled in 20 ms steps and stop in 10 ms steps against these totals.
constexpr int startWaitMs = 30000;
constexpr int stopWaitMs = 5000;

// A true result also reaps the child, so no later waitpid may be made on it, which is why callers
// set child to -1 right after.
bool hasExited (pid_t pid)
{
    int status = 0;
    return waitpid (pid, &status, WNOHANG) == pid;
}
} // namespace

FakeService::FakeService()
{
    // The port file is written inside this folder, so deleting the folder in stop removes it too.
    workFolder = juce::File::createTempFile ("fake-service");
    if (! workFolder.createDirectory())
        throw std::runtime_error ("fake service: no work folder");
    const auto portFile = workFolder.getChildFile ("port");

    std::string node = VARNOLT_NODE_EXECUTABLE;
    std::string script = std::string (VARNOLT_FAKE_SERVICE_DIR) + "/server.js";
    std::string portOption = "--port-file";
    std::string portPath = portFile.getFullPathName().toStdString();
    std::string stdinOption = "--exit-with-stdin";
    // execv needs writable char pointers, and these std::string buffers stay alive until exec
    // replaces the child.
    char* const arguments[] = { node.data(), script.data(), portOption.data(), portPath.data(), stdinOption.data(), nullptr };

    // The child holds the read end as its standard input: when this process dies for any reason the
    // pipe closes and the service ends itself.
    int pipeEnds[2];
    if (pipe2 (pipeEnds, O_CLOEXEC) != 0)
        throw std::runtime_error ("fake service: no pipe");
    // If this open fails, the child keeps the parent's standard output.
    const int devNull = open ("/dev/null", O_WRONLY | O_CLOEXEC);

    child = fork();
    if (child == 0)
    {
        // Only async-signal-safe calls between fork and exec: the parent has other threads.
        setpgid (0, 0);
        dup2 (pipeEnds[0], STDIN_FILENO);
        if (devNull >= 0)
            dup2 (devNull, STDOUT_FILENO);
        execv (arguments[0], arguments);
        // Reached only when execv fails; the parent then sees an ended child in its polling loop.
        _exit (127);
    }

    // The parent keeps only the write end, so closing it (or this process ending) gives the
    // service end-of-file.
    close (pipeEnds[0]);
    if (devNull >= 0)
        close (devNull);
    keepAlivePipe = pipeEnds[1];

    // Checked after the shared cleanup above, so both pipe ends and the /dev/null descriptor are
    // closed before throwing.
    if (child < 0)
    {
        close (keepAlivePipe);
        throw std::runtime_error ("fake service: fork failed");
    }
    // Set from both sides, so the group exists whichever process runs first, before stop signals
    // it.
    setpgid (child, child);

    // Waiting for readiness, not measuring anything: the limit only keeps a broken start from hanging.
    for (int waited = 0; boundPort == 0; waited += 20)
    {
        // A port file that reads as nothing or as zero leaves boundPort at 0, so the loop reads it
        // again.
        if (portFile.existsAsFile())
            boundPort = portFile.loadFileAsString().trim().getIntValue();
        else if (hasExited (child))
        {
            // The child has already been reaped by hasExited, so stop skips the signals and only
            // closes the pipe and removes the folder.
            child = -1;
            stop();
            throw std::runtime_error ("fake service: the process ended before it was ready");
        }
        else if (waited > startWaitMs)
        {
            stop();
            throw std::runtime_error ("fake service: not ready in time");
        }
        else
            juce::Thread::sleep (20);
    }
}

FakeService::~FakeService()
{
    stop();
}

void FakeService::stop()
{
    if (child > 0)
    {
        // A negative pid signals the whole process group, including anything the service started.
        kill (-child, SIGTERM);
        int waited = 0;
        while (! hasExited (child))
        {
            // After about 5000 ms of polling the group is killed and the child is waited for
            // without a limit.
            if (waited >= stopWaitMs)
            {
                kill (-child, SIGKILL);
                waitpid (child, nullptr, 0);
                break;
            }
            juce::Thread::sleep (10);
            waited += 10;
        }
        child = -1;
    }
    if (keepAlivePipe >= 0)
    {
        close (keepAlivePipe);
        keepAlivePipe = -1;
    }
    workFolder.deleteRecursively();
}

juce::String FakeService::baseUrl() const
{
    return "http://127.0.0.1:" + juce::String (boundPort);
}

nlohmann::json FakeService::Answer::json() const
{
    return nlohmann::json::parse (body.toStdString());
}

FakeService::Answer FakeService::send (const juce::String& method, const juce::String& path,
                                       const juce::MemoryBlock& data, const juce::String& contentType)
{
    // Every call here goes to the control interface, not to the paths the plug-in uses.
    juce::URL address (url ("/_control" + path));
    // Without data the request goes with no body; the method still comes from withHttpRequestCmd,
    // so PUT or DELETE can be sent either way.
    const bool hasData = data.getSize() > 0;
    if (hasData)
        address = address.withPOSTData (data);

    int status = 0;
    const auto stream = address.createInputStream (
        juce::URL::InputStreamOptions (hasData ? juce::URL::ParameterHandling::inPostData
                                               : juce::URL::ParameterHandling::inAddress)
            .withHttpRequestCmd (method)
            .withExtraHeaders ("Content-Type: " + contentType)
            .withConnectionTimeoutMs (10000)
            .withStatusCode (&status));
    // A null stream means no connection; an error status still gives a stream and is returned in
    // Answer.
    if (stream == nullptr)
        throw std::runtime_error (("fake service: control call failed: " + method + " " + path).toStdString());

    return { status, stream->readEntireStreamAsString() };
}

FakeService::Answer FakeService::control (const juce::String& method, const juce::String& path, const nlohmann::json& body)
{
    juce::MemoryBlock data;
    // A null body sends no data; any other value, even an empty object, is sent as its JSON text.
    if (! body.is_null())
    {
        const auto text = body.dump();
        data.append (text.data(), text.size());
    }
    auto answer = send (method, path, data, "application/json");
    // For example a 404 throws with the method, path, status and the service's answer text.
    if (answer.status != 200)
        throw std::runtime_error (("fake service: " + method + " " + path + " answered " + juce::String (answer.status)
                                   + ": " + answer.body)
                                      .toStdString());
    return answer;
}

void FakeService::reset() { control ("POST", "/reset"); }
void FakeService::setProjects (const nlohmann::json& document) { control ("PUT", "/projects", document); }
void FakeService::hideProjects (const std::vector<std::string>& ids) { control ("PUT", "/hidden-projects", ids); }
void FakeService::answer (const nlohmann::json& cannedAnswer) { control ("POST", "/answers", cannedAnswer); }
void FakeService::clearRequests() { control ("DELETE", "/requests"); }

void FakeService::addUser (const juce::String& token, const nlohmann::json& me)
{
    control ("POST", "/users", { { "token", token.toStdString() }, { "me", me } });
}

void FakeService::putFile (const juce::String& name, const juce::MemoryBlock& bytes, const juce::String& contentType)
{
    // Goes through send directly, so only a failed connection throws here, not an error status.
    send ("PUT", "/files/" + juce::URL::addEscapeChars (name, false), bytes, contentType);
}

void FakeService::putPushedFile (const juce::String& name, const juce::MemoryBlock& bytes, const juce::String& contentType)
{
    send ("PUT", "/pushed/" + juce::URL::addEscapeChars (name, false), bytes, contentType);
}

nlohmann::json FakeService::requests()
{
    return control ("GET", "/requests").json();
}

std::vector<nlohmann::json> FakeService::requestsTo (const juce::String& method, const juce::String& path)
{
    std::vector<nlohmann::json> matching;
    // The full list is fetched again on each call; method and path must match exactly, so a path
    // with a query string never matches.
    for (const auto& request : requests())
        if (request["method"] == method.toStdString() && request["path"] == path.toStdString())
            matching.push_back (request);
    return matching;
}

nlohmann::json FakeService::confirmSignIn (const nlohmann::json& which)
{
    return control ("POST", "/qr/confirm", which).json();
}

int FakeService::push (const juce::String& topic, const juce::String& event, const nlohmann::json& payload)
{
    const nlohmann::json message { { "topic", topic.toStdString() }, { "event", event.toStdString() }, { "payload", payload } };
    // get<int> throws when the answer has no numeric "delivered".
    return control ("POST", "/push", message).json()["delivered"].get<int>();
}

//==============================================================================
juce::String unreachableBaseUrl()
{
    // Binding to port 0 lets the system pick a free port, and getsockname reads which one it
    // picked.
    const int fd = socket (AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
    address.sin_port = 0;
    socklen_t length = sizeof (address);
    const bool bound = fd >= 0
                    && bind (fd, reinterpret_cast<sockaddr*> (&address), sizeof (address)) == 0
                    && getsockname (fd, reinterpret_cast<sockaddr*> (&address), &length) == 0;
    if (fd >= 0)
        close (fd);
    if (! bound)
        throw std::runtime_error ("no free loopback port");
    // Bound but never listened on, then closed: connecting there is refused.
    return "http://127.0.0.1:" + juce::String (ntohs (address.sin_port));
}

ServiceUrlOverride::ServiceUrlOverride (const juce::String& baseUrl)
{
    // Only an existing value is saved, so the destructor either restores it or removes the
    // variable.
    if (const char* current = std::getenv ("VARNOLT_SERVICE_URL"))
        previous = current;
    // The variable is process-wide, so it applies to every thread of the test process until
    // restored.
    setenv ("VARNOLT_SERVICE_URL", baseUrl.toRawUTF8(), 1);
}

ServiceUrlOverride::~ServiceUrlOverride()
{
    if (previous)
        setenv ("VARNOLT_SERVICE_URL", previous->c_str(), 1);
    else
        unsetenv ("VARNOLT_SERVICE_URL");
}
} // namespace varnolt::test
