#pragma once

#include <juce_core/juce_core.h>

namespace varnolt
{
/** Names and finds the files of one instance's picture folder. Ids and track titles come from
    the network and from project files, so every name made here stays a single path component. */
namespace LocalPictureFolder
{
/** The text with every character that is not safe in a file name replaced by "_"; a text of
        dots only is replaced too, so that the result never names a parent folder. */
juce::String safeNameComponent (const juce::String& text);

/** year-month-day_title_shortId, from the local date of now. */
juce::String makeFolderName (const juce::Time& now, const juce::String& trackTitle, const juce::String& shortId);

/** time_title_id.extension, from the local time of now. */
juce::String makePictureFileName (const juce::Time& now, const juce::String& trackTitle,
                                  const juce::String& pictureId, const juce::String& extension);

/** root + "/" + the folder name, the name kept to one path component. */
juce::String folderPath (const juce::String& root, const juce::String& folderName);

/** False for ids whose file search would also match other pictures' files: the empty id and
        ids holding the wildcards "*" or "?". */
bool canSearchFilesOf (const juce::String& pictureId);

/** True for the extensions the program gives picture files. */
bool isPictureFileExtension (const juce::String& extension);

/** True when the name is one the program writes for that picture: it ends with "_", the id
        as it appears in file names, "." and a picture file extension. */
bool isFileOfPicture (const juce::String& fileName, const juce::String& pictureId);

/** The files directly in the folder that belong to the picture, in the platform's listing
        order; none for ids that cannot be searched. */
juce::Array<juce::File> findPictureFiles (const juce::File& folder, const juce::String& pictureId);

/** The folder as a file, or none when the path is not a usable absolute path. */
juce::File asFolder (const juce::String& path);
} // namespace LocalPictureFolder
} // namespace varnolt
