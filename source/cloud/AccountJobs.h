#pragma once

#include "cloud/ProcessorJob.h"

#include <juce_events/juce_events.h>

namespace varnolt
{
/** Asks the service whether it is reachable and records the answer in the status "internet". */
class InternetCheckJob final : public ProcessorJob
{
public:
    using ProcessorJob::ProcessorJob;
    JobStatus runJob() override;
};

/** Confirms a sign-in token with the service and records who is signed in. An empty token signs
    a signed-in instance out without asking the service. */
class UserSyncJob final : public ProcessorJob
{
public:
    UserSyncJob (VarnoltAudioProcessor& owner, const juce::String& name, const juce::String& tokenToConfirm)
        : ProcessorJob (owner, name), token (tokenToConfirm) {}

    JobStatus runJob() override;

private:
    void confirmToken();
    void signOutWithoutToken();

    juce::String token;
};

/** The service refused the token: signs the processor out for good, on the message thread. */
class ForcedLogoutMessage final : public juce::CallbackMessage
{
public:
    explicit ForcedLogoutMessage (VarnoltAudioProcessor& owner);
    void messageCallback() override;

private:
    juce::WeakReference<VarnoltAudioProcessor> processor;
};
} // namespace varnolt
