#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

namespace varnolt::ProjectsDocument
{
/** The key of the project's version with the greatest "inserted_at" text (byte-wise; the first of
    equal ones); none when the project has no such version. Versions without "inserted_at" are
    never chosen. Throws the JSON library's type error for an "inserted_at" that is not text. */
std::optional<std::string> latestVersionId (const nlohmann::json& projects, const std::string& projectId);

/** The selected project, whole, as JSON text when it holds the selected version and track; empty
    text otherwise. */
std::string selectedProjectText (const nlohmann::json& projects, const std::string& projectId,
                                 const std::string& versionId, const std::string& trackId);

/** The "items" member of the selected track, or nullptr when any level is missing or is not an
    object. Looks only: adds nothing to the document. */
const nlohmann::json* selectedTrackItems (const nlohmann::json& projects, const std::string& projectId,
                                          const std::string& versionId, const std::string& trackId);

/** The ids of the picture items, in member-name order. Items of another shape are skipped. */
std::vector<std::string> pictureIds (const nlohmann::json& items);

/** The "url" "full" text of the picture item named by id; none when it is not a picture item. */
std::optional<std::string> pictureDownloadUrl (const nlohmann::json& items, const std::string& pictureId);

/** Whether a project list answer lacks the selected project (an empty id is never missing).
    Throws the JSON library's type error when the answer or its "projects" is not an object. */
bool lacksProject (const nlohmann::json& list, const std::string& projectId);
} // namespace varnolt::ProjectsDocument
