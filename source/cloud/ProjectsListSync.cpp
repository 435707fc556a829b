/*
 * Runs the projects sync's requests: the list, then, only when it lacks the selected project, that
 * project alone, spliced into the list tree as a JSON Patch "add". Failures come back as Outcome
 * flags, not exceptions.
 */
#include "cloud/ProjectsListSync.h"

#include "cloud/ProjectsDocument.h"
#include "cloud/ProjectsPatch.h"
#include "cloud/ServiceAddresses.h"
#include "core/state/BoundedJson.h"

namespace varnolt
{
ProjectsListSync::Outcome ProjectsListSync::run (const HttpRequest& request,
                                                 const std::function<std::string()>& readSelectedProjectId)
{
    return run ([&request] (const std::string& apiPath) { return request.withGet (juce::String (apiUrl (apiPath))).perform(); },
                readSelectedProjectId);
}

ProjectsListSync::Outcome ProjectsListSync::run (const Get& get, const std::function<std::string()>& readSelectedProjectId)
{
    Outcome outcome;
    const auto list = get ("/projects");
    if (list.statusCode != 200)
    {
        outcome.refused = true;
        return outcome;
    }

    nlohmann::json tree;
    std::string projectId;
    bool missing = false;
    try
    {
        tree = BoundedJson::parse (list.body.toStdString());
        // Asked inside the try, so a throw from it is also reported as an unusable answer.
        projectId = readSelectedProjectId();
        missing = ProjectsDocument::lacksProject (tree, projectId);
    }
    catch (const std::exception&)
    {
        outcome.answerUnusable = true;
        return outcome;
    }

    if (! missing)
    {
        outcome.selectionListed = true;
        outcome.tree = std::move (tree);
        return outcome;
    }

    // A non-200 answer here sets no flag: the list tree is returned without the project.
    const auto one = get ("/projects/" + projectId);
    if (one.statusCode == 200)
    {
        try
        {
            const auto body = one.body.toStdString();
            // The body goes into the patch text unchanged, so it is parsed on its own first.
            [[maybe_unused]] const auto checked = BoundedJson::parse (body);
            // Patched on a copy, so a throw leaves tree as the plain list; "projects" is created
            // because the add needs its parent to exist.
            auto patched = tree;
            if (! patched.contains ("projects"))
                patched["projects"] = nlohmann::json::object();
            ProjectsPatch::apply (patched, ProjectsPatch::addPatchText (ProjectsPatch::projectPath (projectId), body,
                                                                        ProjectsPatch::syncIndent));
            tree = std::move (patched);
            outcome.addedMissingProject = true;
        }
        catch (const std::exception&)
        {
            outcome.answerUnusable = true;
        }
    }

    outcome.tree = std::move (tree);
    return outcome;
}
} // namespace varnolt
