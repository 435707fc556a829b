#pragma once

#include "cloud/SessionJob.h"
#include "core/state/BoundedJson.h"

#include <juce_events/juce_events.h>
#include <nlohmann/json.hpp>

namespace varnolt
{
/** Brings the session's projects document in step with the service. */
class ProjectsSyncJob final : public SessionJob
{
public:
    using SessionJob::SessionJob;
    JobStatus runJob() override;

private:
    bool shouldSkip();
    void sync();
};

/** Hands a synced projects document to the session on the message thread. */
class ProjectsUpdateMessage final : public juce::CallbackMessage
{
public:
    ProjectsUpdateMessage (CloudSession& owner, nlohmann::json projectsDocument);
    void messageCallback() override;

private:
    juce::WeakReference<CloudSession> session;
    /** Released when the message is dropped unrun. */
    BoundedJson::Document document;
};
} // namespace varnolt
