#pragma once

#include <nlohmann/json.hpp>

#include <string>

namespace varnolt::ProjectsPatch
{
/** Indent of the patch text that the edits build, and of the one the projects sync builds. */
inline constexpr int editIndent = 16;
inline constexpr int syncIndent = 24;

/** Path below "/projects/" of a project, a track and a picture item. Ids are escaped as JSON
    Pointer tokens, so that an id holding "/" or "~" still names one member. */
std::string projectPath (const std::string& projectId);
std::string trackPath (const std::string& projectId, const std::string& versionId, const std::string& trackId);
std::string itemPath (const std::string& projectId, const std::string& versionId, const std::string& trackId,
                      const std::string& itemId);

/** One JSON Patch "add" operation as text, whose value is valueText unchanged (a JSON text the
    caller has already parsed). The path is written as a proper JSON string. */
std::string addPatchText (const std::string& pathBelowProjects, const std::string& valueText, int indent);

/** Parses the patch text and applies it to the document in place. Throws the JSON library's
    exceptions: a parent that is missing leaves the document unchanged. */
void apply (nlohmann::json& document, const std::string& patchText);
/** The same for a parsed patch. Adding a member to an object, the patch these texts make, leaves
    the document unchanged when memory runs out. */
void apply (nlohmann::json& document, const nlohmann::json& patch);
} // namespace varnolt::ProjectsPatch
