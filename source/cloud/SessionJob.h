#pragma once

#include "cloud/CloudSession.h"

namespace varnolt
{
/** A pool job of the service client that works on its session.

    The session's stop() tells the running jobs of both pools to stop and waits for them. A job
    blocked in a network request is told through its transfer, which ends soon after; it must not
    touch the session again after that. So every job asks sessionGone() after each blocking step,
    before it uses the session. */
class SessionJob : public juce::ThreadPoolJob
{
public:
    SessionJob (CloudSession& owner, const juce::String& name)
        : juce::ThreadPoolJob (name), session (owner) {}

protected:
    /** The session is stopping: leave it alone. */
    bool sessionGone() { return shouldExit(); }

    // The parts of the session that its jobs work on, under its rules: the documents and the
    // template only under the document lock.
    juce::CriticalSection& documentLock() const noexcept { return session.documentLock; }
    nlohmann::json& status() const noexcept { return session.status; }
    nlohmann::json& user() const noexcept { return session.user; }
    nlohmann::json& projects() const noexcept { return session.projects; }
    HttpRequest& requestTemplate() const noexcept { return session.requestTemplate; }
    CloudPictures& pictures() const noexcept { return session.pictures; }
    InstanceEvents& events() const noexcept { return session.events; }
    InstanceStateTree& state() const noexcept { return session.state; }
    UserSettingsFile& settings() const noexcept { return session.settings; }
    CloudInstance& instance() const noexcept { return session.instance; }
    void postMessage (juce::CallbackMessage* message) const { session.postMessage (message); }

    /** Runs post, which hands something to the message thread, again every postRetryMs while it
        throws (memory that ran out), until it goes through or the session stops: for what the
        message thread must hear of whatever happens. */
    template <typename Post>
    void postUntilTaken (Post&& post)
    {
        while (! sessionGone())
        {
            try
            {
                post();
                return;
            }
            catch (...)
            {
            }
            juce::Thread::sleep (postRetryMs);
        }
    }

    static constexpr int postRetryMs = 20;

    CloudSession& session;
};
} // namespace varnolt
