#include "editor/ExternalAddresses.h"

#include "core/system/CloseOnExecFiles.h"

#include <filesystem>

#if JUCE_LINUX || JUCE_BSD
 #include <spawn.h>
 #include <sys/wait.h>
extern char** environ;
#endif

namespace varnolt
{
namespace
{
namespace fs = std::filesystem;

std::optional<juce::String> pictureInside (const juce::String& pathText, const juce::File& root)
{
    std::error_code error;
    const fs::path path (pathText.toStdString());
    if (! path.is_absolute())
        return std::nullopt;

    // Symbolic links and ".." are resolved first, so neither can lead out of the root, and the
    // file that is checked is the one that is opened.
    const auto target = fs::canonical (path, error);
    if (error)
        return std::nullopt;
    const auto canonicalRoot = fs::canonical (fs::path (root.getFullPathName().toStdString()), error);
    if (error)
        return std::nullopt;

    const auto relative = target.lexically_relative (canonicalRoot);
    if (relative.empty() || *relative.begin() == ".." || relative == ".")
        return std::nullopt;

    if (! fs::is_regular_file (target, error) || error)
        return std::nullopt;

    const juce::File file (juce::String (target.string()));
    if (! isOpenablePicture (file))
        return std::nullopt;
    return file.getFullPathName();
}

bool startsWithBytes (const juce::MemoryBlock& head, std::initializer_list<unsigned char> signature)
{
    if (head.getSize() < signature.size())
        return false;
    return std::equal (signature.begin(), signature.end(), static_cast<const unsigned char*> (head.getData()));
}
} // namespace

bool isOpenablePicture (const juce::File& file)
{
    const auto extension = file.getFileExtension().toLowerCase();
    const bool jpegName = extension == ".jpg" || extension == ".jpeg";
    const bool pngName = extension == ".png";
    if (! jpegName && ! pngName)
        return false;

    juce::MemoryBlock head;
    if (! CloseOnExecFiles::loadStart (file, 8, head))
        return false;

    if (jpegName)
        return startsWithBytes (head, { 0xff, 0xd8, 0xff });
    return startsWithBytes (head, { 0x89, 'P', 'N', 'G', 0x0d, 0x0a, 0x1a, 0x0a });
}

std::optional<juce::String> externalTargetFor (const juce::String& address, const juce::File& pictureRoot)
{
    if (address.startsWith ("http://") || address.startsWith ("https://"))
        return address;

    if (address.startsWith ("file://"))
        return pictureInside (address.substring (7), pictureRoot);

    return std::nullopt;
}

bool openWithSystem (const juce::String& target)
{
#if JUCE_LINUX || JUCE_BSD
    // The framework's own launcher runs the address through "sh -c" inside quotes, where "$(...)"
    // and backquotes still run. Here the target is only ever "$1"; the opener runs in the
    // background so the short-lived shell can be reaped at once.
    const std::string script = "xdg-open \"$1\" >/dev/null 2>&1 &";
    const std::string text = target.toStdString();
    char* const argv[] = { const_cast<char*> ("sh"), const_cast<char*> ("-c"), const_cast<char*> (script.c_str()),
                           const_cast<char*> ("sh"), const_cast<char*> (text.c_str()), nullptr };

    pid_t pid = 0;
    if (posix_spawnp (&pid, "sh", nullptr, nullptr, argv, environ) != 0)
        return false;

    int status = 0;
    while (waitpid (pid, &status, 0) < 0 && errno == EINTR) {}
    return WIFEXITED (status) && WEXITSTATUS (status) == 0;
#else
    return juce::URL (target).launchInDefaultBrowser();
#endif
}
} // namespace varnolt
