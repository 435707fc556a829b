#include "cloud/ProjectsSyncJob.h"

#include "cloud/AccountStatus.h"
#include "cloud/ProjectsListSync.h"
#include "core/state/BoundedJson.h"

#include <optional>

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
    try
    {
        sync();
    }
    catch (...)
    {
        // Short of memory: the document stays as the last sync left it, and the next one tries again.
    }
    return jobHasFinished;
}

void ProjectsSyncJob::sync()
{
    if (shouldSkip())
        return;

    auto outcome = ProjectsListSync::run (session.requestTemplateCopy(), [this] {
        // Asked between the two requests: an empty id ends the sync with the list alone.
        if (sessionGone())
            return std::string();
        return state().getProperty (StateIds::selectedProjectId, juce::String()).toString().toStdString();
    });

    if (sessionGone() || outcome.refused)
        return;

    // What the message thread is handed is made before the document changes: once the session
    // holds the new document, the page must hear of it.
    std::optional<BoundedJson::Document> adopted;
    juce::ReferenceCountedObjectPtr<juce::CallbackMessage> update;
    if (outcome.tree)
    {
        if (outcome.selectionListed)
            adopted.emplace (*outcome.tree);
        update = new ProjectsUpdateMessage (session, std::move (*outcome.tree));
    }

    {
        const juce::ScopedLock lock (documentLock());
        if (outcome.answerUnusable)
            AccountStatus::set (status(), "selectedProjectNotFound", true);
        else if (outcome.selectionListed)
            AccountStatus::set (status(), "selectedProjectNotFound", false);

        if (adopted)
        {
            // The old document emptied without allocating: taking it apart cannot end the process.
            BoundedJson::release (projects());
            projects() = std::move (adopted->value);
        }
    }

    if (outcome.addedMissingProject)
        events().notifyHostOfStateChange();

    if (update != nullptr)
        postUntilTaken ([this, &update] { postMessage (update.get()); });

    events().triggerChange ("projects");
}

ProjectsUpdateMessage::ProjectsUpdateMessage (CloudSession& owner, nlohmann::json projectsDocument)
    : session (&owner), document (std::move (projectsDocument))
{
}

void ProjectsUpdateMessage::messageCallback()
{
    if (auto* owner = session.get())
        owner->setProjects (std::move (document.value));
}
} // namespace varnolt
