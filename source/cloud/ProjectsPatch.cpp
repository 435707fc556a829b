#include "cloud/ProjectsPatch.h"

#include "core/state/BoundedJson.h"

namespace varnolt::ProjectsPatch
{
namespace
{
std::string token (const std::string& id)
{
    std::string escaped;
    escaped.reserve (id.size());
    for (const char c : id)
    {
        if (c == '~')
            escaped += "~0";
        else if (c == '/')
            escaped += "~1";
        else
            escaped += c;
    }
    return escaped;
}
} // namespace

std::string projectPath (const std::string& projectId)
{
    return token (projectId);
}

std::string trackPath (const std::string& projectId, const std::string& versionId, const std::string& trackId)
{
    return token (projectId) + "/versions/" + token (versionId) + "/tracks/" + token (trackId);
}

std::string itemPath (const std::string& projectId, const std::string& versionId, const std::string& trackId,
                      const std::string& itemId)
{
    return trackPath (projectId, versionId, trackId) + "/items/" + token (itemId);
}

std::string addPatchText (const std::string& pathBelowProjects, const std::string& valueText, int indent)
{
    // dump() escapes what JSON strings need and nothing else, so ordinary ids appear as they are.
    const auto quotedPath = nlohmann::json ("/projects/" + pathBelowProjects).dump();
    return "[\n" + std::string ((size_t) indent, ' ') + "{ \"op\": \"add\", \"path\": " + quotedPath
         + ", \"value\": " + valueText + " }]";
}

void apply (nlohmann::json& document, const std::string& patchText)
{
    const BoundedJson::Document patch { nlohmann::json::parse (patchText) };
    apply (document, patch.value);
}

void apply (nlohmann::json& document, const nlohmann::json& patch)
{
    const bool oneAdd = patch.is_array() && patch.size() == 1 && patch[0].is_object() && patch[0].value ("op", "") == "add";
    if (! oneAdd)
    {
        document.patch_inplace (patch);
        return;
    }

    const auto& operation = patch[0];
    nlohmann::json::json_pointer parentPointer (operation.at ("path").get<std::string>());
    if (parentPointer.empty())
    {
        document.patch_inplace (patch);
        return;
    }
    const auto name = parentPointer.back();
    parentPointer.pop_back();
    // Throws for a parent that is missing, as the library's own patch does.
    auto& parent = document.at (parentPointer);
    if (! parent.is_object())
    {
        document.patch_inplace (patch);
        return;
    }

    // The library's patch copies and takes apart values on the way, and taking apart a value
    // allocates, inside destructors that may not throw: here the copy is made first and the member
    // it replaces is emptied without allocating, so that nothing changes when memory runs out.
    BoundedJson::Document value { operation.at ("value") };
    if (const auto member = parent.find (name); member != parent.end())
    {
        BoundedJson::release (*member);
        *member = std::move (value.value);
        return;
    }
    parent.emplace (name, std::move (value.value));
}
} // namespace varnolt::ProjectsPatch
