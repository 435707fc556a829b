#pragma once

#include "core/pictures/PictureMaps.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

namespace varnolt
{
/** The JSON forms of the local pictures' metadata. */
namespace PictureMetadataJson
{
/** The saved-state form as compact text, exactly as the JSON library would write it: one member
        per record, {"description", "inserted_at", "position", "type"}, description null when
        absent; "null" for no records. Written by hand: the library's values allocate as they are
        taken apart, which a save that runs out of memory must survive. */
std::string savedStateText (const PictureMap<PictureMeta>& records);

/** Reads the saved-state form back; none when any member is unusable. Throws nothing but
        std::bad_alloc. */
std::optional<PictureMap<PictureMeta>> fromSavedState (const nlohmann::json& saved);

/** One member of the local-pictures document the page lists; "local_path" only when given. */
nlohmann::json toPageEntry (const juce::String& id, const PictureMeta& record, const juce::String& localPath);
} // namespace PictureMetadataJson
} // namespace varnolt
