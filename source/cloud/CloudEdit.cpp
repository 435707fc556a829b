#include "cloud/CloudEdit.h"

#include "cloud/AccountStatus.h"
#include "cloud/ProjectsPatch.h"
#include "cloud/ServiceAddresses.h"
#include "core/BoundedJson.h"

namespace varnolt
{
namespace
{
juce::var objectWith (const char* name, const std::string& text)
{
    auto object = std::make_unique<juce::DynamicObject>();
    object->setProperty (name, juce::String::fromUTF8 (text.c_str()));
    return juce::var (object.release());
}

juce::var text (const std::string& value)
{
    return juce::String::fromUTF8 (value.c_str());
}

nlohmann::json errorToast()
{
    return { { "type", "error" }, { "message", "An error occured" } };
}
} // namespace

CloudEdit CloudEdit::updateDescription (const CloudSelection& s, const std::string& pictureId, const std::string& description)
{
    CloudEdit edit;
    edit.verb = "PUT";
    edit.path = "/pictures/" + pictureId;
    edit.body = { { "project_id", text (s.projectId) },
                  { "track_id", text (s.trackId) },
                  { "picture", objectWith ("description", description) } };
    edit.patchPath = [s] (const std::string& id) { return ProjectsPatch::itemPath (s.projectId, s.versionId, s.trackId, id); };
    edit.successToast = "Picture description has been updated";
    edit.debugPrefix = "Error updating description: ";
    edit.hasInput = ! description.empty() && ! s.projectId.empty() && ! s.versionId.empty() && ! s.trackId.empty();
    return edit;
}

CloudEdit CloudEdit::createTrack (const CloudSelection& s, const std::string& title)
{
    CloudEdit edit;
    edit.verb = "POST";
    edit.path = "/tracks/";
    edit.body = { { "version_id", text (s.versionId) }, { "track", objectWith ("title", title) } };
    edit.patchPath = [s] (const std::string& id) { return ProjectsPatch::trackPath (s.projectId, s.versionId, id); };
    edit.successToast = "A new track has been created.";
    edit.debugPrefix = "Error creating track: ";
    edit.hasInput = ! title.empty() && ! s.projectId.empty() && ! s.versionId.empty();
    return edit;
}

CloudEdit CloudEdit::createProject (const std::string& title)
{
    CloudEdit edit;
    edit.verb = "POST";
    edit.path = "/projects/";
    edit.body = { { "project", objectWith ("title", title) } };
    edit.patchPath = [] (const std::string& id) { return ProjectsPatch::projectPath (id); };
    edit.successToast = "A new project has been created";
    edit.debugPrefix = "Error creating project: ";
    edit.hasInput = ! title.empty();
    return edit;
}

bool CloudEdit::isAllowed (const nlohmann::json& statusDocument) const
{
    return AccountStatus::isTrue (statusDocument, "logged")
        && ! AccountStatus::isTrue (statusDocument, "fromAnotherAccount")
        && hasInput;
}

bool CloudEdit::perform (const Hooks& hooks) const
{
    try
    {
        auto request = hooks.copyTemplate().withPost (juce::String (apiUrl (path)));
        request.verb = verb;
        for (const auto& [name, value] : body)
            request.withProperty (name, value);

        const auto response = request.perform();
        if (response.statusCode != 201)
        {
            hooks.pushToast (errorToast());
            return false;
        }

        const auto answer = BoundedJson::parse (response.body.toStdString());
        const auto id = answer.at ("id").get<std::string>();
        const auto patchText = ProjectsPatch::addPatchText (patchPath (id), response.body.toStdString(), ProjectsPatch::editIndent);
        // Two levels around an answer already read within the nesting limit.
        hooks.applyPatch (nlohmann::json::parse (patchText));

        hooks.pushToast ({ { "type", "success" }, { "message", successToast } });
        if (hooks.selectCreated)
            hooks.selectCreated (id);
        return true;
    }
    catch (const std::exception& e)
    {
        juce::Logger::outputDebugString (juce::String (debugPrefix) + juce::String::fromUTF8 (e.what()));
        hooks.pushToast (errorToast());
        return false;
    }
}
} // namespace varnolt
