#pragma once

#include "core/InstanceEvents.h"
#include "core/Mode.h"
#include "core/OnDemandThreadPool.h"
#include "localnet/BonjourService.h"
#include "localnet/LocalHttpServer.h"

#include <juce_core/juce_core.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <thread>

namespace varnolt
{
/** Local mode's endpoint: the HTTP server that the phone app posts pictures to, on the first port
    from 9000 that binds and served by a thread of its own, and its DNS-SD announcement under the
    instance number and the track title.

    Threads: enableLocal and disableLocal run on the jobs pool's thread (the async forms queue them
    there) or on the thread that destroys the endpoint, never on the server thread; enableLocal
    never on the message thread either, as it may block for 2 s per port. Queued jobs run one at a
    time in the order they were queued, however many threads the pool has. handlePicturePost runs on
    the server thread. The other members may be called from any thread.

    Destroying the endpoint waits for a job of its own that is running (a port search is told to
    end early), drops the ones still queued and stops the server: nothing of it outlives it. */
class LocalEndpoint
{
public:
    /** What the endpoint reads of the instance that owns it, and where a received picture goes. */
    struct Instance
    {
        /** The instance number; 0 until the instance is prepared, and then nothing starts. */
        std::function<std::int32_t()> number;
        /** The instance's mode now; only local mode starts the endpoint. */
        std::function<Mode()> mode;
        /** The title that the announcement carries after the number ("Track" when none is set). */
        std::function<juce::String()> trackTitle;
        /** Files a received picture; false when the data URL holds no picture. May throw a
            std::exception for metadata it cannot use, which becomes the 400 reply. Server thread. */
        std::function<bool (const juce::String& id, const juce::String& dataUrl, nlohmann::json metadata)> addPicture;
        /** Records whether the endpoint listens ("localLanConnected"), before the change is announced. */
        std::function<void (bool listening)> setLanConnected;
    };

    /** The pool runs the async forms; it and events must outlive the endpoint. */
    LocalEndpoint (OnDemandThreadPool& jobsPool, InstanceEvents& events, Instance instance);
    ~LocalEndpoint();

    /** Starts the endpoint after stopping any earlier one: searches ports 9000 to 9998 (giving up
        on a port that reports nothing within 2 s), records the result, announces a change and,
        when listening, registers the DNS-SD announcement. Does nothing before the instance is
        prepared or outside local mode. Jobs pool thread. */
    void enableLocal();
    /** Withdraws the announcement, stops the server after the request in progress and joins its
        thread; records and announces the change when a server existed. Jobs pool thread or the
        destroying thread; never the server thread. */
    void disableLocal();
    /** Queues enableLocal on the jobs pool. Any thread. */
    void enableLocalAsync();
    /** Queues disableLocal on the jobs pool. Any thread. */
    void disableLocalAsync();
    /** Queues what a new track title needs: while listening, the announcement under the new title
        on the same port; otherwise a start. Any thread; the title is read when the job runs. */
    void updateLocalTrackTitleAsync();
    /** Queues a new announcement when the title changed since the endpoint was announced, and
        nothing else: a title that changes while the endpoint starts is announced once it listens.
        Any thread; the title is read when the job runs. */
    void followTrackTitleAsync();

    /** Handles one POST "/picture" body and writes the whole reply: 200 "OK" once the body has
        been used (a picture stored or refused, or nothing to store), 400 with the error's text
        when it cannot be. The server thread; never the message thread. */
    void handlePicturePost (const std::string& body, std::ostream& reply);

    /** The port the server listens on; 0 when it does not. Any thread. */
    std::uint16_t getPort() const noexcept { return localServerPort.load(); }
    /** Whether a server object exists (also a stopped one after a failed search). Jobs pool
        thread, or any thread while no job of the endpoint runs. */
    bool hasServer() const noexcept { return localServer.has_value(); }
    /** Whether a DNS-SD registration object exists (also one the daemon refused). Same rule. */
    bool hasAnnouncement() const noexcept { return bonjourService.has_value(); }

private:
    struct JobGate;

    void enableBonjour (std::uint16_t port);
    /** The instance number and the track title as they are now. */
    juce::String announcementName() const;
    void queueJob (std::function<void (LocalEndpoint&)> job);
    bool searchShouldStop() const;
    bool waitForReport (std::future<std::uint16_t>& reported) const;
    void setListening (bool listening);

    OnDemandThreadPool& jobsPool;
    InstanceEvents& events;
    const Instance instance;

    std::optional<jucey::BonjourService> bonjourService;
    // The name the current announcement asked for (before any cut); the endpoint's jobs only.
    juce::String announcedName;
    std::optional<LocalHttpServer> localServer;
    std::optional<std::thread> localServerThread;
    // Atomic so that other threads may read it; written only by the endpoint's jobs and destructor.
    std::atomic<std::uint16_t> localServerPort { 0 };

    std::shared_ptr<JobGate> jobGate;

    JUCE_DECLARE_NON_COPYABLE (LocalEndpoint)
};
} // namespace varnolt
