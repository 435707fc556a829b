/*
 * Builds the three service edits (a picture description update, a track and a project creation) as
 * CloudEdit values that carry a verb, an API path, form properties and a function mapping a
 * created id to its place in the projects document. isAllowed gates an edit on sign-in, account
 * and input; send performs the request within a time limit and turns a thrown std::exception into
 * Answer.error. applyAnswer turns a 201 answer into a patch that adds the answer under its id,
 * applied through the caller's hooks with a toast and an optional selection. A non-201 code only
 * pushes an error toast, while errors and exceptions also write a debug line through fail.
 */
#include "cloud/CloudEdit.h"

#include "cloud/AccountStatus.h"
#include "cloud/ProjectsPatch.h"
#include "cloud/ServiceAddresses.h"
#include "core/state/BoundedJson.h"
#include "core/state/ToastQueue.h"

namespace varnolt
{
namespace
{
juce::var objectWith (const char* name, const std::string& text)
{
    // The unique_ptr owns the object until the var takes it, so a throw while setting the property
    // frees it.
    auto object = std::make_unique<juce::DynamicObject>();
    // fromUTF8 reads c_str up to its first zero byte, so text after an embedded zero is dropped.
    object->setProperty (name, juce::String::fromUTF8 (text.c_str()));
    return juce::var (object.release());
}

juce::var text (const std::string& value)
{
    return juce::String::fromUTF8 (value.c_str());
}

/** An exception's text for the debug line. A parse error quotes the answer's bytes, which need not
    be UTF-8: then anything but printable ASCII becomes '?'. */
juce::String debugText (const char* what)
{
    std::string text (what != nullptr ? what : "");
    if (juce::CharPointer_UTF8::isValidString (text.data(), (int) text.size()))
        return juce::String::fromUTF8 (text.data(), (int) text.size());

    for (auto& c : text)
        if (static_cast<unsigned char> (c) < 0x20 || static_cast<unsigned char> (c) > 0x7e)
            c = '?';
    return juce::String (text);
}

nlohmann::json errorToast()
{
    return ToastQueue::makeToast ("error", "An error occured");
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
    // The selection is captured by value, so the path is still built from the ids held when the
    // edit was made.
    edit.patchPath = [s] (const std::string& id) { return ProjectsPatch::itemPath (s.projectId, s.versionId, s.trackId, id); };
    edit.successToast = "Picture description has been updated";
    edit.debugPrefix = "Error updating description: ";
    // Every selection id and the description must be non-empty; isAllowed refuses the edit
    // otherwise.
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

CloudEdit::Answer CloudEdit::send (HttpRequest requestTemplate, std::chrono::milliseconds timeLimit) const
{
    Answer answer;
    try
    {
        // The template is a copy, so the caller's stays untouched; the verb is replaced after
        // withPost, so the description update goes out as PUT.
        auto request = requestTemplate.withPost (juce::String (apiUrl (path)));
        request.verb = verb;
        for (const auto& [name, value] : body)
            request.withProperty (name, value);
        const auto response = request.performWithin (timeLimit);
        answer.statusCode = response.statusCode;
        answer.body = response.body.toStdString();
    }
    catch (const std::exception& e)
    {
        // Only std::exception is caught here; its text is kept so that applyAnswer reports it
        // through fail.
        answer.error = e.what() != nullptr ? e.what() : "";
    }
    return answer;
}

bool CloudEdit::applyAnswer (const Answer& answer, const Hooks& hooks) const
{
    if (answer.error)
        return fail (answer.error->c_str(), hooks);

    try
    {
        // Only 201 counts as created; even a 200 is refused with an error toast.
        if (answer.statusCode != 201)
        {
            hooks.pushToast (errorToast());
            return false;
        }

        // Documents, so that memory running out while they go does not end the process.
        const BoundedJson::Document parsed { BoundedJson::parse (answer.body) };
        // A missing or non-text "id", such as {"id": 7}, throws here and ends in fail before any
        // patch is applied.
        const auto id = parsed.value.at ("id").get<std::string>();
        // The patch is made from the answer's own text, so the value added is the answer as it
        // came.
        const auto patchText = ProjectsPatch::addPatchText (patchPath (id), answer.body, ProjectsPatch::editIndent);
        // Two levels around an answer already read within the nesting limit.
        const BoundedJson::Document patch { nlohmann::json::parse (patchText) };
        // The patch goes in before the success toast, so if applying it throws, fail pushes an
        // error toast instead.
        hooks.applyPatch (patch.value);

        hooks.pushToast (ToastQueue::makeToast ("success", successToast.c_str()));
        // An empty hook skips selection; only the caller decides whether what was created is
        // selected.
        if (hooks.selectCreated)
            hooks.selectCreated (id);
        return true;
    }
    catch (const std::exception& e)
    {
        return fail (e.what(), hooks);
    }
}

bool CloudEdit::fail (const char* what, const Hooks& hooks) const
{
    juce::Logger::outputDebugString (juce::String (debugPrefix) + debugText (what));
    hooks.pushToast (errorToast());
    return false;
}
} // namespace varnolt
