#include "localnet/LocalEndpoint.h"

#include "core/state/BoundedJson.h"
#include "core/state/ToastQueue.h"

#include <arpa/inet.h>

#include <chrono>
#include <cstring>
#include <mutex>
#include <stdexcept>

namespace varnolt
{
namespace
{
constexpr std::uint16_t firstPort = 9000;
constexpr std::uint16_t lastPort = 9998;
constexpr auto startReportWait = std::chrono::seconds (2);

// Set on each server thread and on the job thread, so that the calls that would wait for those
// threads can tell.
thread_local bool isServerThread = false;
thread_local bool isJobThread = false;

/** The port a start attempt reports; only its first report counts. */
class StartReport
{
public:
    void set (std::uint16_t port)
    {
        std::call_once (once, [&] { promise.set_value (port); });
    }

    std::future<std::uint16_t> future() { return promise.get_future(); }

private:
    std::once_flag once;
    std::promise<std::uint16_t> promise;
};

void writeOkReply (std::ostream& reply)
{
    reply << "HTTP/1.1 200 OK\r\n"
          << "Content-Length: 2\r\n\r\n"
          << "OK";
}

void writeBadRequestReply (std::ostream& reply, const char* message)
{
    reply << "HTTP/1.1 400 Bad Request\r\nContent-Length: " << std::strlen (message) << "\r\n\r\n"
          << message;
}

juce::String fromUtf8 (const std::string& text)
{
    return juce::String::fromUTF8 (text.data(), (int) text.size());
}
} // namespace

//==============================================================================
LocalEndpoint::LocalEndpoint (InstanceEvents& instanceEvents, Instance instanceLinks)
    : events (instanceEvents), instance (std::move (instanceLinks))
{
    jassert (instance.number && instance.mode && instance.trackTitle && instance.addPicture && instance.setLanConnected);
}

LocalEndpoint::~LocalEndpoint()
{
    stop();
}

void LocalEndpoint::stop()
{
    // Either would wait for itself.
    jassert (! isServerThread && ! isJobThread);

    {
        const std::lock_guard<std::mutex> held (queueing);
        stopped = true;
    }
    jobs.endAllJobs();
    try
    {
        disableLocal();
    }
    catch (...)
    {
        // Only the report that the endpoint stopped listening can fail; it has stopped.
    }
}

//==============================================================================
void LocalEndpoint::queueJob (std::function<void()> job)
{
    const std::lock_guard<std::mutex> held (queueing);
    if (stopped)
        return;
    jobs.addJob ([job = std::move (job)] {
        isJobThread = true;
        try
        {
            job();
        }
        catch (...)
        {
            // Short of memory: the endpoint stays as the job left it, and the next job runs.
        }
    });
}

void LocalEndpoint::enableLocalAsync()
{
    queueJob ([this] { enableLocal(); });
}

void LocalEndpoint::disableLocalAsync()
{
    queueJob ([this] { disableLocal(); });
}

void LocalEndpoint::updateLocalTrackTitleAsync()
{
    queueJob ([this] {
        if (const auto port = localServerPort.load(); port != 0)
            enableBonjour (port);
        else
            enableLocal();
    });
}

void LocalEndpoint::followTrackTitleAsync()
{
    queueJob ([this] {
        if (const auto port = localServerPort.load(); port != 0 && announcementName() != announcedName)
            enableBonjour (port);
    });
}

//==============================================================================
bool LocalEndpoint::searchShouldStop() const
{
    // The endpoint is stopping.
    auto* job = OnDemandThreadPool::currentJob();
    return job != nullptr && job->shouldExit();
}

bool LocalEndpoint::waitForReport (std::future<std::uint16_t>& reported) const
{
    constexpr auto slice = std::chrono::milliseconds (50);
    const auto deadline = std::chrono::steady_clock::now() + startReportWait;

    while (reported.wait_for (slice) != std::future_status::ready)
        if (searchShouldStop() || std::chrono::steady_clock::now() >= deadline)
            return false;

    return true;
}

void LocalEndpoint::setListening (bool listening)
{
    instance.setLanConnected (listening);
    events.triggerChange();
}

void LocalEndpoint::enableLocal()
{
    jassert (! isServerThread);
    jassert (! juce::MessageManager::existsAndIsCurrentThread());

    if (instance.number() == 0 || instance.mode() != Mode::local)
        return;

    disableLocal();

    localServer.emplace();
    localServer->setRoute ("/picture", [this] (const std::string& body, std::ostream& reply) {
        handlePicturePost (body, reply);
    });

    bool listening = false;
    try
    {
        for (auto port = (int) firstPort; port <= (int) lastPort && ! searchShouldStop(); ++port)
        {
            localServer->setPort ((std::uint16_t) port);

            auto report = std::make_shared<StartReport>();
            auto reported = report->future();

            localServerThread.emplace ([server = &*localServer, report] {
                isServerThread = true;
                try
                {
                    server->start ([report] (std::uint16_t bound) { report->set (bound); });
                }
                catch (...)
                {
                    // A failed bind, or a failure after the port was reported (then dropped).
                    report->set (0);
                }
            });

            const bool arrived = waitForReport (reported);
            const auto bound = arrived ? reported.get() : (std::uint16_t) 0;

            if (bound != 0)
            {
                localServerPort = bound;
                listening = true;
                break;
            }

            localServer->stop();
            localServerThread->join();
            localServerThread.reset();

            if (! arrived)
                break;
        }
    }
    catch (const std::exception&)
    {
        localServer->stop();
        if (localServerThread && localServerThread->joinable())
        {
            try
            {
                localServerThread->join();
            }
            catch (const std::exception&)
            {}
        }
        localServerThread.reset();
        localServer.reset();
        localServerPort = 0;
        listening = false;
    }

    setListening (listening);

    if (listening)
        enableBonjour (localServerPort);
}

void LocalEndpoint::disableLocal()
{
    // The server thread would wait for itself.
    jassert (! isServerThread);

    bonjourService.reset();
    announcedName = {};

    const bool wasListening = localServer.has_value();
    if (localServer)
        localServer->stop();

    if (localServerThread && localServerThread->joinable())
        localServerThread->join();
    localServerThread.reset();

    localServer.reset();
    localServerPort = 0;

    // Reported last: a report that runs out of memory leaves nothing running.
    if (wasListening)
        setListening (false);
}

juce::String LocalEndpoint::announcementName() const
{
    return juce::String (instance.number()) + "-" + instance.trackTitle();
}

void LocalEndpoint::enableBonjour (std::uint16_t port)
{
    bonjourService.reset();

    const auto name = announcementName();
    announcedName = name;

    // Only the announcement is shortened: the state and the page keep the whole title.
    bonjourService.emplace ("_varnolt._udp", jucey::fitToInstanceNameLimit (name), "local");
    // A failed registration leaves the endpoint running unannounced.
    bonjourService->registerService ([] (jucey::BonjourService&, juce::Result) {}, htons (port));
}

//==============================================================================
void LocalEndpoint::handlePicturePost (const std::string& body, std::ostream& reply)
{
    // Decoding a picture here would freeze the page.
    jassert (! juce::MessageManager::existsAndIsCurrentThread());

    try
    {
        // Released, not destroyed: the library allocates as it takes a value apart, which ends the
        // process when memory has run short.
        BoundedJson::Document parsed (BoundedJson::parse (body));
        auto& value = parsed.value;

        if (value.is_object() && value.contains ("id") && ! value["id"].is_null())
        {
            const auto idText = value["id"].get<std::string>();
            // The framework's text ends at a zero byte: such an id would land on another picture.
            if (idText.find ('\0') != std::string::npos)
                throw std::invalid_argument ("invalid picture id: it holds a zero byte");
            const auto id = fromUtf8 (idText);
            BoundedJson::Document metadata (value);
            // Indexing the parsed copy makes a missing "picture" or "dataUrl" a type error.
            const auto dataUrl = fromUtf8 (value["picture"]["dataUrl"].get<std::string>());

            const auto ok = instance.addPicture (id, dataUrl, std::move (metadata.value));

            if (ok)
                events.notifyHostOfStateChange();

            events.pushToast (ok ? ToastQueue::makeToast ("success", "A new picture has been received")
                                 : ToastQueue::makeToast ("error", "An error occured"));
        }

        events.triggerChange();
        events.triggerChange ("toasts");
        writeOkReply (reply);
    }
    catch (const std::exception& e)
    {
        writeBadRequestReply (reply, e.what());
    }
}
} // namespace varnolt
