#include "cloud/ProjectsSyncJob.h"

#include "cloud/AccountStatus.h"
#include "cloud/ProjectsListSync.h"

namespace varnolt
{
bool ProjectsSyncJob::shouldSkip()
{
    if (instance().isHostPlaying())
        return true;

    const juce::ScopedLock lock (documentLock());
    const auto& values = status()["status"];
    return values.value ("logged", nlohmann::json()) == false
        || values.value ("fromAnotherAccount", nlohmann::json()) == true;
}

juce::ThreadPoolJob::JobStatus ProjectsSyncJob::runJob()
{
    if (shouldSkip())
        return jobHasFinished;

    auto outcome = ProjectsListSync::run (session.requestTemplateCopy(), [this] {
        // Asked between the two requests: an empty id ends the sync with the list alone.
        if (sessionGone())
            return std::string();
        return state().getProperty (StateIds::selectedProjectId, juce::String()).toString().toStdString();
    });

    if (sessionGone() || outcome.refused)
        return jobHasFinished;

    {
        const juce::ScopedLock lock (documentLock());
        if (outcome.answerUnusable)
            AccountStatus::set (status(), "selectedProjectNotFound", true);
        else if (outcome.selectionListed)
            AccountStatus::set (status(), "selectedProjectNotFound", false);

        if (outcome.selectionListed && outcome.tree)
            projects() = *outcome.tree;
    }

    if (outcome.addedMissingProject)
        events().notifyHostOfStateChange();

    if (outcome.tree)
        postMessage (new ProjectsUpdateMessage (session, std::move (*outcome.tree)));

    events().triggerChange ("projects");
    return jobHasFinished;
}

ProjectsUpdateMessage::ProjectsUpdateMessage (CloudSession& owner, nlohmann::json projectsDocument)
    : session (&owner), document (std::move (projectsDocument))
{
}

void ProjectsUpdateMessage::messageCallback()
{
    if (auto* owner = session.get())
        owner->setProjects (std::move (document));
}
} // namespace varnolt
