#include "core/pictures/LocalPictureFolder.h"

namespace varnolt::LocalPictureFolder
{
juce::String safeNameComponent (const juce::String& text)
{
    juce::String result;
    result.preallocateBytes (text.getNumBytesAsUTF8());

    bool onlyDots = true;
    for (auto c : text)
    {
        const bool unsafe = c < 0x20 || c == 0x7f || juce::String ("/\\:*?\"<>|").containsChar (c);
        result += unsafe ? (juce::juce_wchar) '_' : c;
        onlyDots = onlyDots && c == '.';
    }

    if (onlyDots && text.isNotEmpty())
        return juce::String::repeatedString ("_", text.length());
    return result;
}

juce::String makeFolderName (const juce::Time& now, const juce::String& trackTitle, const juce::String& shortId)
{
    return juce::String (now.getYear()) + "-" + juce::String::formatted ("%02d", now.getMonth() + 1) + "-"
         + juce::String::formatted ("%02d", now.getDayOfMonth()) + "_" + safeNameComponent (trackTitle) + "_" + shortId;
}

juce::String makePictureFileName (const juce::Time& now, const juce::String& trackTitle,
                                  const juce::String& pictureId, const juce::String& extension)
{
    return now.formatted ("%Y-%m-%d_%H-%M-%S") + "_" + safeNameComponent (trackTitle) + "_"
         + safeNameComponent (pictureId) + "." + safeNameComponent (extension);
}

juce::String folderPath (const juce::String& root, const juce::String& folderName)
{
    return root + "/" + safeNameComponent (folderName);
}

bool isPictureFileExtension (const juce::String& extension)
{
    // Compared with the texts as they stand: the framework's array, made from them, counts an
    // element before building it and would free one never built when memory runs out.
    for (const auto* known : { "jpeg", "jpg", "png", "gif" })
        if (extension.equalsIgnoreCase (known))
            return true;
    return false;
}

bool canSearchFilesOf (const juce::String& pictureId)
{
    return pictureId.isNotEmpty() && ! pictureId.containsAnyOf ("*?");
}

bool isFileOfPicture (const juce::String& fileName, const juce::String& pictureId)
{
    if (! canSearchFilesOf (pictureId))
        return false;

    const auto dot = fileName.lastIndexOfChar ('.');
    if (dot < 0 || ! isPictureFileExtension (fileName.substring (dot + 1)))
        return false;

    // The id is what follows the last "_" that the name leaves for it: never a part found
    // elsewhere, so that ids such as "_" or "2" cannot reach other pictures' files.
    const auto stem = fileName.substring (0, dot);
    const auto ending = "_" + safeNameComponent (pictureId);
    const auto caseSensitive = juce::File::areFileNamesCaseSensitive();
    return stem.length() > ending.length()
        && (caseSensitive ? stem.endsWith (ending) : stem.endsWithIgnoreCase (ending));
}

juce::Array<juce::File> findPictureFiles (const juce::File& folder, const juce::String& pictureId)
{
    if (! canSearchFilesOf (pictureId) || ! folder.isDirectory())
        return {};

    juce::Array<juce::File> matches;
    for (const auto& file : folder.findChildFiles (juce::File::findFiles, false, "*"))
        if (isFileOfPicture (file.getFileName(), pictureId))
            matches.add (file);
    return matches;
}

juce::File asFolder (const juce::String& path)
{
    if (! juce::File::isAbsolutePath (path))
        return {};
    return juce::File (path);
}
} // namespace varnolt::LocalPictureFolder
