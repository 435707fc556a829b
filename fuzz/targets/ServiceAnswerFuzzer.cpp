// A body from the maker's service, handed to the client's own answer handling: the user answer, the
// projects sync given it as the list and as a project fetched alone, the selection's reads of what the
// sync keeps, each edit's answer applied to a projects document, and a pushed message the page
// passes on. What the client promises about the result is checked after each; a broken promise
// aborts the run, as a crash would.

#include "FuzzSupport.h"

#include "cloud/AccountStatus.h"
#include "cloud/CloudEdit.h"
#include "cloud/CloudSession.h"
#include "cloud/ProjectsDocument.h"
#include "cloud/ProjectsListSync.h"
#include "cloud/PushedPicture.h"
#include "core/state/BoundedJson.h"

#include <cstdio>
#include <cstdlib>

namespace
{
using nlohmann::json;

void require (bool promise, const char* what)
{
    if (! promise)
    {
        std::fprintf (stderr, "service_answer: broken promise: %s\n", what);
        std::abort();
    }
}

/** The body as the client's own parse reads it; a discarded value when it refuses it. */
json parsedOrDiscarded (const std::string& body)
{
    return varnolt::BoundedJson::parseOrDiscard (body);
}

/** The answer as the HTTP client hands it on: its bytes read as UTF-8 text. */
juce::String receivedText (const std::string& bytes)
{
    return juce::String::fromUTF8 (bytes.data(), (int) bytes.size());
}

/** At most a few member names of an object member, so that wide documents stay cheap. */
std::vector<std::string> someKeys (const json& parent, const char* name)
{
    std::vector<std::string> keys;
    const auto member = parent.is_object() ? parent.find (name) : parent.end();
    if (member != parent.end() && member->is_object())
        for (const auto& item : member->items())
            if (keys.size() < 4)
                keys.push_back (item.key());
    return keys;
}

void readAsUserAnswer (const std::string& body)
{
    const auto answer = varnolt::AccountStatus::readUserAnswer (200, body);
    auto status = json::parse (varnolt::CloudSession::initialStatusText);
    auto user = json::object();
    if (answer.kind == varnolt::AccountStatus::UserAnswer::Kind::signedIn)
        varnolt::AccountStatus::applyUserAnswer (status, user, answer);
}

/** The reads the selection and the picture download make of a document the sync keeps. */
void readAsSelection (const json& tree)
{
    try
    {
        for (const auto& project : someKeys (tree, "projects"))
        {
            [[maybe_unused]] const auto latest = varnolt::ProjectsDocument::latestVersionId (tree, project);
            const auto& versions = tree["projects"][project];
            for (const auto& version : someKeys (versions, "versions"))
                for (const auto& track : someKeys (versions["versions"][version], "tracks"))
                {
                    [[maybe_unused]] const auto saved = varnolt::ProjectsDocument::selectedProjectText (tree, project, version, track);
                    if (const auto* items = varnolt::ProjectsDocument::selectedTrackItems (tree, project, version, track))
                        for (const auto& id : varnolt::ProjectsDocument::pictureIds (*items))
                            [[maybe_unused]] const auto url = varnolt::ProjectsDocument::pictureDownloadUrl (*items, id);
                }
        }
    }
    catch (const json::type_error&)
    {
        // An "inserted_at" that is not text: the selection's callers handle it.
    }
}

/** A projects sync given these answers for the list and for the selected project alone. */
void syncWith (const juce::String& listAnswer, const juce::String& projectAnswer, const std::string& selected)
{
    std::vector<std::string> asked;
    const auto outcome = varnolt::ProjectsListSync::run (
        [&] (const std::string& apiPath) {
            asked.push_back (apiPath);
            varnolt::HttpResponse response;
            response.statusCode = 200;
            response.body = asked.size() == 1 ? listAnswer : projectAnswer;
            return response;
        },
        [&] { return selected; });

    const auto list = parsedOrDiscarded (listAnswer.toStdString());
    const auto project = parsedOrDiscarded (projectAnswer.toStdString());
    require (! outcome.refused, "a 200 list is taken");
    require (! asked.empty() && asked.front() == "/projects", "the list is asked for first");
    require (outcome.tree.has_value() || outcome.answerUnusable, "no tree only for an unusable list");
    require (asked.size() == 1 || (asked.size() == 2 && asked[1] == "/projects/" + selected), "only the selected project is fetched alone");

    if (outcome.selectionListed)
    {
        require (outcome.tree.has_value() && *outcome.tree == list, "a listed selection keeps the list as it came");
        require (! varnolt::ProjectsDocument::lacksProject (*outcome.tree, selected), "a listed selection is in the tree");
    }
    if (outcome.addedMissingProject)
    {
        require (! project.is_discarded(), "only a usable project is added");
        require (outcome.tree.has_value() && outcome.tree->at ("projects").at (selected) == project,
                 "the fetched project is added as it came, under its id");
        auto withoutIt = *outcome.tree;
        withoutIt["projects"].erase (selected);
        auto listed = list;
        if (! listed.contains ("projects"))
            listed["projects"] = json::object();
        require (withoutIt == listed, "adding the fetched project changes nothing else");
    }
    if (outcome.tree)
        readAsSelection (*outcome.tree);
}

json editDocument()
{
    return json::parse (R"({"projects":{"p":{"id":"p","versions":{"v":{"id":"v","tracks":{"t":{"id":"t","items":{}}}}}}}})");
}

/** Each edit given the answer with 201, applied to a document that has every parent. */
void editWith (const juce::String& received)
{
    const auto body = received.toStdString();
    const varnolt::CloudSelection selection { "p", "v", "t" };
    struct Edit
    {
        varnolt::CloudEdit edit;
        bool selects;
        std::vector<std::string> parentPath;
    };
    const Edit edits[] = {
        { varnolt::CloudEdit::updateDescription (selection, "i", "words"), false, { "projects", "p", "versions", "v", "tracks", "t", "items" } },
        { varnolt::CloudEdit::createTrack (selection, "Bass"), true, { "projects", "p", "versions", "v", "tracks" } },
        { varnolt::CloudEdit::createProject ("Album"), true, { "projects" } },
    };

    const auto answer = parsedOrDiscarded (body);
    const bool usable = answer.is_object() && answer.contains ("id") && answer["id"].is_string();

    for (const auto& e : edits)
    {
        auto document = editDocument();
        std::vector<json> toasts;
        std::vector<std::string> selected;
        varnolt::CloudEdit::Hooks hooks;
        hooks.applyPatch = [&document] (const json& patch) { document.patch_inplace (patch); };
        hooks.pushToast = [&toasts] (json toast) { toasts.push_back (std::move (toast)); };
        if (e.selects)
            hooks.selectCreated = [&selected] (const std::string& id) { selected.push_back (id); };

        const bool created = e.edit.applyAnswer ({ 201, body, std::nullopt }, hooks);

        require (created == usable, "an answer with a text id is applied, any other is refused");
        require (toasts.size() == 1 && toasts.front()["type"] == (created ? "success" : "error"), "one toast tells how it went");
        if (! created)
        {
            require (document == editDocument() && selected.empty(), "a refused answer changes nothing");
            continue;
        }

        const auto id = answer["id"].get<std::string>();
        json* parent = &document;
        for (const auto& name : e.parentPath)
            parent = &parent->at (name);
        require (parent->contains (id) && parent->at (id) == answer, "the answer is added as it came, under its id");
        parent->erase (id);
        require (document == editDocument(), "applying an answer changes nothing else");
        require (selected == (e.selects ? std::vector<std::string> { id } : std::vector<std::string>()), "what was created is selected");
    }
}
} // namespace

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    varnolt::fuzz::initialise();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    if (size > (size_t) std::numeric_limits<int>::max())
        return 0;
    const std::string body (reinterpret_cast<const char*> (data), size);

    // The text the client makes of the answer's bytes, as its stream reader makes it.
    const auto text = juce::String::createStringFromData (data, (int) size);
    juce::var parsed;
    const auto result = varnolt::BoundedJson::parse (text, parsed);
    if (result.wasOk())
        [[maybe_unused]]
        const auto message = varnolt::PushedPicture::readMessage (parsed);

    readAsUserAnswer (body);
    const auto received = receivedText (body);
    // The answer as the list, with a selection it may hold or lack (then also as that project),
    // and as the project that a list lacked.
    syncWith (received, received, "p1");
    syncWith (received, received, "");
    syncWith (R"({"projects": {"p0": {"id": "p0"}}})", received, "p1");
    editWith (received);
    return 0;
}
