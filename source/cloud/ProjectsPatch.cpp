#include "cloud/ProjectsPatch.h"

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
    document.patch_inplace (nlohmann::json::parse (patchText));
}
} // namespace varnolt::ProjectsPatch
