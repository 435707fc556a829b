#include "localnet/LocalEndpoint.h"

#include "core/BoundedJson.h"
#include "core/ToastQueue.h"

#include <arpa/inet.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <stdexcept>

namespace varnolt
{
namespace
{
constexpr std::uint16_t firstPort = 9000;
constexpr std::uint16_t lastPort = 9998;
constexpr auto startReportWait = std::chrono::seconds (2);

// Set on each server thread, so that the calls that would wait for that thread can tell.
thread_local bool isServerThread = false;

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
/** The endpoint's jobs, run one at a time in the order they were queued, whatever threads the
    pool has: a re-announcement must see the port that the start before it bound. Each pool job
    runs the oldest waiting one, so the order holds even when two pool threads start at once.
    Shared with the pool's jobs, which may outlive the endpoint in the pool's queue; its
    destructor waits for the one that runs and drops the rest. */
struct LocalEndpoint::JobGate
{
    using Job = std::function<void (LocalEndpoint&)>;

    std::mutex lock;
    std::condition_variable finished;
    std::deque<Job> waiting;
    bool closed = false;
    bool running = false;
    std::atomic<bool> closing { false };

    /** False once the endpoint is going. */
    bool add (Job job)
    {
        const std::lock_guard<std::mutex> held (lock);
        if (closed)
            return false;
        waiting.push_back (std::move (job));
        return true;
    }

    /** Runs the oldest waiting job unless the endpoint is going; waits while another runs. */
    void runNext (LocalEndpoint& endpoint)
    {
        Job job;
        {
            std::unique_lock<std::mutex> held (lock);
            // A job of the endpoint is bounded (a port search ends within its waits), so this ends.
            finished.wait (held, [this] { return closed || ! running; });
            if (closed || waiting.empty())
                return;
            job = std::move (waiting.front());
            waiting.pop_front();
            running = true;
        }

        const struct Leave
        {
            JobGate& gate;
            ~Leave()
            {
                {
                    const std::lock_guard<std::mutex> held (gate.lock);
                    gate.running = false;
                }
                gate.finished.notify_all();
            }
        } leave { *this };
        job (endpoint);
    }

    void closeAndWait()
    {
        closing = true;
        std::unique_lock<std::mutex> held (lock);
        closed = true;
        waiting.clear();
        finished.notify_all();
        // A running job ends soon: a port search looks at closing between its waits.
        finished.wait (held, [this] { return ! running; });
    }
};

//==============================================================================
LocalEndpoint::LocalEndpoint (OnDemandThreadPool& pool, InstanceEvents& instanceEvents, Instance instanceLinks)
    : jobsPool (pool), events (instanceEvents), instance (std::move (instanceLinks)), jobGate (std::make_shared<JobGate>())
{
    jassert (instance.number && instance.mode && instance.trackTitle && instance.addPicture && instance.setLanConnected);
}

LocalEndpoint::~LocalEndpoint()
{
    jassert (! isServerThread);
    jobGate->closeAndWait();
    disableLocal();
}

//==============================================================================
void LocalEndpoint::queueJob (std::function<void (LocalEndpoint&)> job)
{
    if (jobGate->add (std::move (job)))
        jobsPool.addJob ([gate = jobGate, endpoint = this] { gate->runNext (*endpoint); });
}

void LocalEndpoint::enableLocalAsync()
{
    queueJob ([] (LocalEndpoint& e) { e.enableLocal(); });
}

void LocalEndpoint::disableLocalAsync()
{
    queueJob ([] (LocalEndpoint& e) { e.disableLocal(); });
}

void LocalEndpoint::updateLocalTrackTitleAsync()
{
    queueJob ([] (LocalEndpoint& e) {
        if (const auto port = e.localServerPort.load(); port != 0)
            e.enableBonjour (port);
        else
            e.enableLocal();
    });
}

void LocalEndpoint::followTrackTitleAsync()
{
    queueJob ([] (LocalEndpoint& e) {
        if (const auto port = e.localServerPort.load(); port != 0 && e.announcementName() != e.announcedName)
            e.enableBonjour (port);
    });
}

//==============================================================================
bool LocalEndpoint::searchShouldStop() const
{
    if (jobGate->closing.load())
        return true;
    // The pool is being emptied, as it is when the instance goes.
    auto* job = juce::ThreadPoolJob::getCurrentThreadPoolJob();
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

    if (localServer)
    {
        localServer->stop();
        setListening (false);
    }

    if (localServerThread && localServerThread->joinable())
        localServerThread->join();
    localServerThread.reset();

    localServer.reset();
    localServerPort = 0;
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
        auto value = BoundedJson::parse (body);

        if (value.is_object() && value.contains ("id") && ! value["id"].is_null())
        {
            const auto idText = value["id"].get<std::string>();
            // The framework's text ends at a zero byte: such an id would land on another picture.
            if (idText.find ('\0') != std::string::npos)
                throw std::invalid_argument ("invalid picture id: it holds a zero byte");
            const auto id = fromUtf8 (idText);
            auto metadata = value;
            // Indexing the parsed copy makes a missing "picture" or "dataUrl" a type error.
            const auto dataUrl = fromUtf8 (value["picture"]["dataUrl"].get<std::string>());

            const auto ok = instance.addPicture (id, dataUrl, std::move (metadata));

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
