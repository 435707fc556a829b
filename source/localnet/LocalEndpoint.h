#pragma once

#include "core/state/InstanceEvents.h"
#include "core/state/Mode.h"
#include "core/threads/OnDemandThreadPool.h"
#include "localnet/BonjourService.h"
#include "localnet/LocalHttpServer.h"

#include <juce_core/juce_core.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <thread>

namespace varnolt
{
/** Local mode's endpoint: the HTTP server that the phone app posts pictures to, on the first port
    from 9000 that binds and served by a thread of its own, and its DNS-SD announcement under the
    instance number and the track title.

    Its start, stop and re-announcements run on a job thread of its own, one at a time in the
    order they were queued (a re-announcement must see the port that the start before it bound):
    the cloud client's requests, which may wait on the network for a minute, never hold them up.

    Threads: enableLocal and disableLocal run on the endpoint's job thread (the async forms queue
    them there) or on the thread that stops the endpoint, never on the server thread; enableLocal
    never on the message thread either, as it may block for 2 s per port. handlePicturePost runs on
    the server thread. The other members may be called from any thread.

    Stopping the endpoint (stop() or its destructor) refuses later jobs, drops the queued ones,
    cuts a running port search short and waits for it, then stops the server: nothing of it
    outlives it. */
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

    /** Events must outlive the endpoint. */
    LocalEndpoint (InstanceEvents& events, Instance instance);
    /** Stops the endpoint (stop()). */
    ~LocalEndpoint();

    /** Refuses every later job, drops the queued ones, tells a running one to end and waits for it
        (a port search looks between its waits, so this is short; without a time limit, as giving
        up would leave a job to run on a gone endpoint), then stops the server as disableLocal
        does. Any thread but the endpoint's job thread and the server thread. */
    void stop();

    /** Starts the endpoint after stopping any earlier one: searches ports 9000 to 9998 (giving up
        on a port that reports nothing within 2 s), records the result, announces a change and,
        when listening, registers the DNS-SD announcement. Does nothing before the instance is
        prepared or outside local mode. The endpoint's job thread. */
    void enableLocal();
    /** Withdraws the announcement, stops the server after the request in progress and joins its
        thread; records and announces the change when a server existed. The endpoint's job thread
        or the stopping thread; never the server thread. */
    void disableLocal();
    /** Queues enableLocal on the endpoint's job thread. Any thread. */
    void enableLocalAsync();
    /** Queues disableLocal on the endpoint's job thread. Any thread. */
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
    /** Whether no job of the endpoint is queued or running. Any thread. */
    bool isIdle() const { return jobs.getNumJobs() == 0; }
    /** Whether a server object exists (also a stopped one after a failed search). The endpoint's
        job thread, or any thread while no job of the endpoint runs. */
    bool hasServer() const noexcept { return localServer.has_value(); }
    /** Whether a DNS-SD registration object exists (also one the daemon refused). Same rule. */
    bool hasAnnouncement() const noexcept { return bonjourService.has_value(); }

private:
    void enableBonjour (std::uint16_t port);
    /** The instance number and the track title as they are now. */
    juce::String announcementName() const;
    void queueJob (std::function<void()> job);
    bool searchShouldStop() const;
    bool waitForReport (std::future<std::uint16_t>& reported) const;
    void setListening (bool listening);

    InstanceEvents& events;
    const Instance instance;

    std::optional<jucey::BonjourService> bonjourService;
    // The name the current announcement asked for (before any cut); the endpoint's jobs only.
    juce::String announcedName;
    std::optional<LocalHttpServer> localServer;
    std::optional<std::thread> localServerThread;
    // Atomic so that other threads may read it; written only by the endpoint's jobs and destructor.
    std::atomic<std::uint16_t> localServerPort { 0 };

    // One thread: the jobs run in the order queued. Emptied by stop() before the server goes.
    OnDemandThreadPool jobs { 1 };
    // Held while a job is added and while stopping refuses them, so that none comes after.
    std::mutex queueing;
    bool stopped = false;

    JUCE_DECLARE_NON_COPYABLE (LocalEndpoint)
};
} // namespace varnolt
