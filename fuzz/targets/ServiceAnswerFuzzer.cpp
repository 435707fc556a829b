// A body from the maker's service, read the ways the client reads its answers: the client's own
// parse, the user answer, the project list with the reads the selection makes of it, the patch
// that adds a fetched project or an edit's answer, and a pushed message the page passes on.

#include "FuzzSupport.h"

#include "cloud/AccountStatus.h"
#include "cloud/CloudSession.h"
#include "cloud/ProjectsDocument.h"
#include "cloud/ProjectsPatch.h"
#include "cloud/PushedPicture.h"
#include "core/BoundedJson.h"

namespace
{
using nlohmann::json;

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

void readAsProjectList (const std::string& body)
{
    try
    {
        const auto tree = varnolt::BoundedJson::parse (body);
        [[maybe_unused]] const auto missing = varnolt::ProjectsDocument::lacksProject (tree, "p1");
        for (const auto& project : someKeys (tree, "projects"))
        {
            [[maybe_unused]] const auto latest = varnolt::ProjectsDocument::latestVersionId (tree, project);
            const auto& versions = tree["projects"][project];
            for (const auto& version : someKeys (versions, "versions"))
                for (const auto& track : someKeys (versions["versions"][version], "tracks"))
                    if (const auto* items = varnolt::ProjectsDocument::selectedTrackItems (tree, project, version, track))
                        for (const auto& id : varnolt::ProjectsDocument::pictureIds (*items))
                            [[maybe_unused]] const auto url = varnolt::ProjectsDocument::pictureDownloadUrl (*items, id);
        }
    }
    catch (const std::exception&)
    {
    }
}

void readAsAddedProject (const std::string& body)
{
    try
    {
        [[maybe_unused]] const auto checked = varnolt::BoundedJson::parse (body);
        auto tree = json { { "projects", json::object() } };
        varnolt::ProjectsPatch::apply (tree, varnolt::ProjectsPatch::addPatchText (varnolt::ProjectsPatch::projectPath ("p2"), body,
                                                                                   varnolt::ProjectsPatch::syncIndent));
    }
    catch (const std::exception&)
    {
    }
}

void readAsEditAnswer (const std::string& body)
{
    try
    {
        const auto answer = varnolt::BoundedJson::parse (body);
        const auto id = answer.at ("id").get<std::string>();
        auto tree = json::parse (R"({"projects":{"p":{"versions":{"v":{"tracks":{"t":{"items":{}}}}}}}})");
        const auto path = varnolt::ProjectsPatch::itemPath ("p", "v", "t", id);
        tree.patch_inplace (json::parse (varnolt::ProjectsPatch::addPatchText (path, body, varnolt::ProjectsPatch::editIndent)));
    }
    catch (const std::exception&)
    {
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
    readAsProjectList (body);
    readAsAddedProject (body);
    readAsEditAnswer (body);
    return 0;
}
