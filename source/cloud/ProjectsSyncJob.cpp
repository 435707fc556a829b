#include "cloud/ProjectsSyncJob.h"

#include "cloud/AccountStatus.h"
#include "cloud/ProjectsListSync.h"
#include "plugin/VarnoltAudioProcessor.h"

namespace varnolt
{
bool ProjectsSyncJob::shouldSkip()
{
    if (processor.isHostPlaying())
        return true;

    const juce::ScopedLock lock (processor.documentLock);
    const auto& status = processor.status["status"];
    return status.value ("logged", nlohmann::json()) == false
        || status.value ("fromAnotherAccount", nlohmann::json()) == true;
}

juce::ThreadPoolJob::JobStatus ProjectsSyncJob::runJob()
{
    if (shouldSkip())
        return jobHasFinished;

    HttpRequest request;
    {
        const juce::ScopedLock lock (processor.documentLock);
        request = processor.requestTemplate;
    }

    auto outcome = ProjectsListSync::run (request, [this]
    {
        // Asked between the two requests: an empty id ends the sync with the list alone.
        if (processorGone())
            return std::string();
        return processor.state.getProperty (StateIds::selectedProjectId, juce::String()).toString().toStdString();
    });

    if (processorGone() || outcome.refused)
        return jobHasFinished;

    {
        const juce::ScopedLock lock (processor.documentLock);
        if (outcome.answerUnusable)
            AccountStatus::set (processor.status, "selectedProjectNotFound", true);
        else if (outcome.selectionListed)
            AccountStatus::set (processor.status, "selectedProjectNotFound", false);

        if (outcome.selectionListed && outcome.tree)
            processor.projects = *outcome.tree;
    }

    if (outcome.addedMissingProject)
        processor.notifyHostOfStateChange();

    if (outcome.tree)
        processor.postMessage (new ProjectsUpdateMessage (processor, std::move (*outcome.tree)));

    processor.triggerChange ("projects");
    return jobHasFinished;
}

ProjectsUpdateMessage::ProjectsUpdateMessage (VarnoltAudioProcessor& owner, nlohmann::json projectsDocument)
    : processor (&owner), document (std::move (projectsDocument))
{
}

void ProjectsUpdateMessage::messageCallback()
{
    if (auto* owner = processor.get())
        owner->setProjects (std::move (document));
}
} // namespace varnolt
