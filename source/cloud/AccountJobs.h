#pragma once

#include "cloud/SessionJob.h"

#include <juce_events/juce_events.h>

namespace varnolt
{
/** Asks the service whether it is reachable and records the answer in the status "internet". */
class InternetCheckJob final : public SessionJob
{
public:
    using SessionJob::SessionJob;
    JobStatus runJob() override;

private:
    void check();
};

/** Confirms a sign-in token with the service and records who is signed in. An empty token signs
    a signed-in instance out without asking the service. */
class UserSyncJob final : public SessionJob
{
public:
    UserSyncJob (CloudSession& owner, const juce::String& name, const juce::String& tokenToConfirm)
        : SessionJob (owner, name), token (tokenToConfirm) {}

    JobStatus runJob() override;

private:
    void confirmToken();
    void signOutWithoutToken();

    juce::String token;
};

/** The service refused the token: signs the session out for good, on the message thread. */
class ForcedLogoutMessage final : public juce::CallbackMessage
{
public:
    explicit ForcedLogoutMessage (CloudSession& owner);
    void messageCallback() override;

private:
    juce::WeakReference<CloudSession> session;
};
} // namespace varnolt
