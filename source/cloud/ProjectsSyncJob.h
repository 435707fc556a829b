#pragma once

#include "cloud/ProcessorJob.h"

#include <juce_events/juce_events.h>
#include <nlohmann/json.hpp>

namespace varnolt
{
/** Brings the processor's projects document in step with the service. */
class ProjectsSyncJob final : public ProcessorJob
{
public:
    using ProcessorJob::ProcessorJob;
    JobStatus runJob() override;

private:
    bool shouldSkip();
};

/** Hands a synced projects document to the processor on the message thread. */
class ProjectsUpdateMessage final : public juce::CallbackMessage
{
public:
    ProjectsUpdateMessage (VarnoltAudioProcessor& owner, nlohmann::json projectsDocument);
    void messageCallback() override;

private:
    juce::WeakReference<VarnoltAudioProcessor> processor;
    nlohmann::json document;
};
} // namespace varnolt
