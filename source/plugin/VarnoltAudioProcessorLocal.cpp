// Local network mode: the picture endpoint that the phone app posts to, and its DNS-SD announcement.

#include "plugin/VarnoltAudioProcessor.h"

#include "core/BoundedJson.h"

#include <arpa/inet.h>

#include <chrono>
#include <cstring>
#include <future>
#include <mutex>
#include <stdexcept>

namespace
{
using namespace varnolt;

constexpr std::uint16_t firstPort = 9000;
constexpr std::uint16_t lastPort = 9998;
constexpr auto startReportWait = std::chrono::seconds (2);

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
    reply << "HTTP/1.1 200 OK\r\n" << "Content-Length: 2\r\n\r\n" << "OK";
}

void writeBadRequestReply (std::ostream& reply, const char* message)
{
    reply << "HTTP/1.1 400 Bad Request\r\nContent-Length: " << std::strlen (message) << "\r\n\r\n" << message;
}

/** True when the pool running this search is being emptied, as it is when the processor goes. */
bool searchShouldStop()
{
    auto* job = juce::ThreadPoolJob::getCurrentThreadPoolJob();
    return job != nullptr && job->shouldExit();
}

/** Waits for a start attempt's report, giving up early when the search should stop. */
bool waitForReport (std::future<std::uint16_t>& reported)
{
    constexpr auto slice = std::chrono::milliseconds (50);
    const auto deadline = std::chrono::steady_clock::now() + startReportWait;

    while (reported.wait_for (slice) != std::future_status::ready)
        if (searchShouldStop() || std::chrono::steady_clock::now() >= deadline)
            return false;

    return true;
}

juce::String fromUtf8 (const std::string& text)
{
    return juce::String::fromUTF8 (text.data(), (int) text.size());
}
} // namespace

//==============================================================================
void VarnoltAudioProcessor::enableLocal()
{
    if (uniqueId.load() == 0 || mode.load() != 2)
        return;

    disableLocal();

    localServer.emplace();
    localServer->setRoute ("/picture", [this] (const std::string& body, std::ostream& reply)
    {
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

            localServerThread.emplace ([server = &*localServer, report]
            {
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
            try { localServerThread->join(); }
            catch (const std::exception&) {}
        }
        localServerThread.reset();
        localServer.reset();
        localServerPort = 0;
        listening = false;
    }

    {
        const juce::ScopedLock lock (documentLock);
        status["status"]["localLanConnected"] = listening;
    }
    triggerChange();

    if (listening)
        enableBonjour (localServerPort);
}

void VarnoltAudioProcessor::disableLocal()
{
    bonjourService.reset();

    if (localServer)
    {
        localServer->stop();
        {
            const juce::ScopedLock lock (documentLock);
            status["status"]["localLanConnected"] = false;
        }
        triggerChange();
    }

    if (localServerThread && localServerThread->joinable())
        localServerThread->join();
    localServerThread.reset();

    localServer.reset();
    localServerPort = 0;
}

void VarnoltAudioProcessor::queueLocalJob (std::function<void (VarnoltAudioProcessor&)> job)
{
    juce::WeakReference<VarnoltAudioProcessor> weak (this);
    jobsPool.addJob ([weak, job = std::move (job)]
    {
        if (auto* processor = weak.get())
            job (*processor);
    });
}

void VarnoltAudioProcessor::enableLocalAsync()
{
    queueLocalJob ([] (VarnoltAudioProcessor& p) { p.enableLocal(); });
}

void VarnoltAudioProcessor::disableLocalAsync()
{
    queueLocalJob ([] (VarnoltAudioProcessor& p) { p.disableLocal(); });
}

void VarnoltAudioProcessor::updateLocalTrackTitle (const juce::String& title)
{
    JUCE_ASSERT_MESSAGE_THREAD
    state.setProperty (StateIds::localTrackTitle, title);

    if ((int) state.getProperty (StateIds::mode, 1) == 2)
    {
        queueLocalJob ([] (VarnoltAudioProcessor& p)
        {
            if (const auto port = p.localServerPort.load(); port != 0)
                p.enableBonjour (port);
            else
                p.enableLocal();
        });
    }

    notifyHostOfStateChange();
}

void VarnoltAudioProcessor::enableBonjour (std::uint16_t port)
{
    bonjourService.reset();

    const auto title = state.getProperty (StateIds::localTrackTitle, "Track").toString();
    const auto name = juce::String (uniqueId.load()) + "-" + title;

    // Only the announcement is shortened: the state and the page keep the whole title.
    bonjourService.emplace ("_varnolt._udp", jucey::fitToInstanceNameLimit (name), "local");
    // A failed registration leaves the endpoint running unannounced.
    bonjourService->registerService ([] (jucey::BonjourService&, juce::Result) {}, htons (port));
}

//==============================================================================
void VarnoltAudioProcessor::handlePicturePost (const std::string& body, std::ostream& reply)
{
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

            const auto ok = addPicture (id, dataUrl, std::move (metadata));

            if (ok)
                notifyHostOfStateChange();

            pushToast (ok ? ToastQueue::makeToast ("success", "A new picture has been received")
                          : ToastQueue::makeToast ("error", "An error occured"));
        }

        triggerChange();
        triggerChange ("toasts");
        writeOkReply (reply);
    }
    catch (const std::exception& e)
    {
        writeBadRequestReply (reply, e.what());
    }
}
