/*
 * Reads and queries the projects document, a JSON tree in which projects hold versions, versions
 * hold tracks and tracks hold items, without changing it. Each lookup walks down through
 * objectMember, which turns a missing member or a non-object level into nullptr, so a nested chain
 * needs one null check at its end. lacksProject alone throws, for a list answer of the wrong
 * shape.
 */
#include "cloud/ProjectsDocument.h"

namespace varnolt::ProjectsDocument
{
namespace
{
// Uses the const find, so a missing name is never added as a null member.
const nlohmann::json* objectMember (const nlohmann::json* parent, const std::string& name)
{
    if (parent == nullptr || ! parent->is_object())
        return nullptr;
    const auto found = parent->find (name);
    return found == parent->end() ? nullptr : &*found;
}

// A picture item is an object whose "type" equals the text "picture" and whose "id" is text; a
// non-text "type" just compares unequal.
std::optional<std::string> pictureId (const nlohmann::json& item)
{
    if (! item.is_object())
        return std::nullopt;
    const auto type = item.find ("type");
    const auto id = item.find ("id");
    if (type == item.end() || *type != "picture" || id == item.end() || ! id->is_string())
        return std::nullopt;
    return id->get<std::string>();
}
} // namespace

std::string selectedProjectText (const nlohmann::json& projects, const std::string& projectId,
                                 const std::string& versionId, const std::string& trackId)
{
    const auto* project = objectMember (objectMember (&projects, "projects"), projectId);
    const auto* version = objectMember (objectMember (project, "versions"), versionId);
    const auto* track = objectMember (objectMember (version, "tracks"), trackId);
    // A non-null track means every level above it was found, so project is not null here.
    return track != nullptr ? project->dump() : std::string();
}

std::optional<std::string> latestVersionId (const nlohmann::json& projects, const std::string& projectId)
{
    const auto* versions = objectMember (objectMember (objectMember (&projects, "projects"), projectId), "versions");
    if (versions == nullptr || versions->is_null() || versions->empty())
        return std::nullopt;

    std::optional<std::string> candidateKey;
    std::string candidateText;
    const auto consider = [&] (const std::string& key, const nlohmann::json& version) {
        // Versions without "inserted_at" are passed over; a non-text one throws from get.
        if (! version.is_object() || ! version.contains ("inserted_at"))
            return;
        const auto text = version.at ("inserted_at").get<std::string>();
        // Byte-wise comparison: with "v1" at "a" and "v2" at "b", v2 wins; an empty candidate text
        // is replaced by any later version.
        if (! candidateKey || text > candidateText || candidateText.empty())
        {
            candidateKey = key;
            candidateText = text;
        }
    };

    // An object is walked in key order; array elements are keyed by index, so the second one
    // yields "1".
    if (versions->is_object())
        for (const auto& [key, version] : versions->items())
            consider (key, version);
    else if (versions->is_array())
        for (size_t i = 0; i < versions->size(); ++i)
            consider (std::to_string (i), (*versions)[i]);

    // An empty member name is not taken as a version id.
    if (! candidateKey || candidateKey->empty())
        return std::nullopt;
    return candidateKey;
}

const nlohmann::json* selectedTrackItems (const nlohmann::json& projects, const std::string& projectId,
                                          const std::string& versionId, const std::string& trackId)
{
    const auto* project = objectMember (objectMember (&projects, "projects"), projectId);
    const auto* track = objectMember (objectMember (objectMember (objectMember (project, "versions"), versionId), "tracks"), trackId);
    if (track == nullptr || ! track->is_object())
        return nullptr;
    return objectMember (track, "items");
}

std::vector<std::string> pictureIds (const nlohmann::json& items)
{
    std::vector<std::string> ids;
    if (items.is_object())
        for (const auto& [key, item] : items.items())
            if (auto id = pictureId (item))
                ids.push_back (std::move (*id));
    return ids;
}

std::optional<std::string> pictureDownloadUrl (const nlohmann::json& items, const std::string& id)
{
    // Found by member name; the item's own "id" only has to be text, not equal that name.
    const auto* item = objectMember (&items, id);
    if (item == nullptr || ! pictureId (*item))
        return std::nullopt;
    const auto* full = objectMember (objectMember (item, "url"), "full");
    if (full == nullptr || ! full->is_string())
        return std::nullopt;
    return full->get<std::string>();
}

bool lacksProject (const nlohmann::json& list, const std::string& projectId)
{
    // The shape checks come before the empty-id answer, so a malformed list throws even with
    // nothing selected.
    if (! list.is_object())
        throw nlohmann::json::type_error::create (302, "the project list is not an object", &list);

    const auto projects = list.find ("projects");
    if (projects != list.end() && ! projects->is_object())
        throw nlohmann::json::type_error::create (302, "\"projects\" is not an object", &list);

    if (projectId.empty())
        return false;
    // No "projects" member lacks every non-empty id; a null entry counts as missing too.
    if (projects == list.end())
        return true;

    const auto project = projects->find (projectId);
    return project == projects->end() || project->is_null();
}
} // namespace varnolt::ProjectsDocument
