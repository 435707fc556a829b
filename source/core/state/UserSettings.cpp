#include "core/state/UserSettings.h"

#include "core/threads/CallGate.h"
#include "core/threads/MessageThreadDeleter.h"

#include <sys/stat.h>

namespace varnolt::UserSettings
{
juce::String platformName()
{
#if JUCE_WINDOWS
    return "windows";
#elif JUCE_MAC
    return "mac";
#else
    return "linux";
#endif
}

juce::PropertiesFile::Options options()
{
    juce::PropertiesFile::Options o;
    o.applicationName = "Varnolt";
    o.filenameSuffix = ".ini";
    o.folderName = {};
    o.osxLibrarySubFolder = "Application Support";
    o.commonToAllUsers = false;
    o.ignoreCaseOfKeyNames = false;
    o.doNotSave = false;
    // The 3000 ms delayed save is UserSettingsFile's; the framework's own would reset the mode.
    o.millisecondsBeforeSaving = -1;
    o.storageFormat = juce::PropertiesFile::storeAsXML;
    o.processLock = nullptr;
    return o;
}

juce::File settingsFolder()
{
    return options().getDefaultFile().getParentDirectory();
}

juce::String defaultLocalSaveFolder()
{
    return juce::File::getSpecialLocation (juce::File::userDocumentsDirectory)
        .getChildFile ("Varnolt")
        .getFullPathName();
}

static void restrictToOwner (const juce::File& file)
{
#if JUCE_LINUX || JUCE_MAC || JUCE_BSD
    // The file holds the sign-in token.
    if (file.existsAsFile())
        ::chmod (file.getFullPathName().toRawUTF8(), S_IRUSR | S_IWUSR);
#else
    juce::ignoreUnused (file);
#endif
}

static void restrictFolderToOwner (const juce::File& folder)
{
#if JUCE_LINUX || JUCE_MAC || JUCE_BSD
    // Saving goes through a temporary file in this folder: keep others out of it too.
    if (folder.isDirectory())
        ::chmod (folder.getFullPathName().toRawUTF8(), S_IRWXU);
#else
    juce::ignoreUnused (folder);
#endif
}

void writeOnConstruction (juce::PropertiesFile& settings, const juce::String& baseUrl, const juce::String& wsUrl)
{
    settings.setValue ("platform", platformName());
    settings.setValue ("versionNumber", versionNumber);
    settings.setValue ("versionText", juce::String ("v") + versionText);
    settings.setValue ("baseUrl", baseUrl);
    settings.setValue ("wsUrl", wsUrl);

    const std::pair<const char*, juce::String> defaults[] = {
        { "resize", "1" },
        { "resizeMaxDimensionLocal", juce::String (maxDimensionLocalDefault) },
        { "resizeMaxDimensionCloud", juce::String (maxDimensionCloudDefault) },
        { "localSave", "1" },
        { "localSaveFolder", defaultLocalSaveFolder() },
        { "invertVerticalZoomScroll", "0" },
        { "invertHorizontalZoomScroll", "0" },
    };

    // Only the user file counts here, not the machine-wide fallback.
    for (const auto& [key, value] : defaults)
        if (! settings.containsKey (key))
            settings.setValue (key, value);

    saveRestricted (settings);
}

void saveRestricted (juce::PropertiesFile& settings)
{
    const auto& file = settings.getFile();
    if (! file.existsAsFile())
    {
        // Create it empty and private first, so the token is never readable by others.
        file.getParentDirectory().createDirectory();
        file.create();
    }
    restrictFolderToOwner (file.getParentDirectory());
    restrictToOwner (file);
    settings.saveIfNeeded();
    restrictToOwner (file);
}

bool isOn (const juce::PropertiesFile& settings, const juce::String& key, const juce::String& defaultValue)
{
    return settings.getValue (key, defaultValue) == "1";
}

int maxDimensionOrDefault (const juce::String& stored, int defaultValue)
{
    auto text = stored.trimStart();
    const bool negative = text.startsWithChar ('-');
    if (negative || text.startsWithChar ('+'))
        text = text.substring (1);

    const auto digits = text.initialSectionContainingOnly ("0123456789");
    if (digits.isEmpty())
        return defaultValue;

    // Beyond int the limit scales nothing anyway; long texts are never converted, so nothing overflows.
    constexpr auto largest = (juce::int64) std::numeric_limits<int>::max();
    const auto magnitude = digits.length() > 10 ? largest : juce::jmin (digits.getLargeIntValue(), largest);
    return negative ? -(int) magnitude : (int) magnitude;
}

bool readBool (const juce::PropertiesFile& settings, const juce::String& key)
{
    return settings.getValue (key, "0").getIntValue() != 0;
}
} // namespace varnolt::UserSettings

namespace varnolt
{
namespace
{
constexpr int saveDelayMs = 3000;
} // namespace

struct UserSettingsFile::Link final : juce::ChangeListener
{
    explicit Link (UserSettingsFile& o) : owner (o) {}

    void changeListenerCallback (juce::ChangeBroadcaster*) override
    {
        gate.pass ([this] { owner.saveTimer.start (saveDelayMs); });
    }

    CallGate gate;
    UserSettingsFile& owner;
    /** Set when files that listen to this link could not be handed to the message thread: both
        are then kept for the life of the process, since a change message may still reach them. */
    std::shared_ptr<Link> keptForever;
};

UserSettingsFile::UserSettingsFile()
    : link (std::make_shared<Link> (*this)),
      saveTimer ([this] {
          saveTimer.stop();
          saveIfNeeded();
      })
{
}

UserSettingsFile::~UserSettingsFile()
{
    // From here on nothing the message thread runs reaches this object, nor runs right now.
    link->gate.close();
    saveTimer.end();

    const juce::ScopedLock sl (lock);
    try
    {
        if (attached != nullptr)
            UserSettings::saveRestricted (*attached);
    }
    catch (...)
    {
        // Short of memory: changes not yet written go with the instance, not with the host; the
        // file would try again as it goes, where nothing may throw.
        attached->setNeedsToBeSaved (false);
    }
    detach();
    retire (std::move (properties));
}

std::unique_ptr<juce::ApplicationProperties> UserSettingsFile::makeProperties()
{
    auto made = std::make_unique<juce::ApplicationProperties>();
    made->setStorageParameters (UserSettings::options());
    return made;
}

juce::PropertiesFile* UserSettingsFile::getUserSettings()
{
    const juce::ScopedLock sl (lock);
    auto* file = properties->getUserSettings();
    if (file != attached)
    {
        attached = file;
        if (file != nullptr)
            listenTo (*file);
    }
    return file;
}

void UserSettingsFile::listenTo (juce::PropertiesFile& file)
{
    auto* messageManager = juce::MessageManager::getInstanceWithoutCreating();
    // Without any message manager there is no message thread to share the listener list with.
    if (messageManager == nullptr || messageManager->currentThreadHasLockedMessageManager())
    {
        listenNow (file);
        return;
    }

    // Posted rather than waited for: the message thread may itself be waiting for this thread, as
    // a host's may while it builds an instance. A change made before it runs is saved on time, as
    // listenNow looks for unsaved changes.
    juce::MessageManager::callAsync ([weakLink = std::weak_ptr<Link> (link), filePointer = &file] {
        if (const auto kept = weakLink.lock())
            kept->gate.pass ([&] { kept->owner.listenNow (*filePointer); });
    });
}

void UserSettingsFile::listenNow (juce::PropertiesFile& file)
{
    const juce::ScopedLock sl (lock);
    // A file closed meanwhile is gone; the one opened after it posts its own attachment.
    if (attached != &file || listenedTo == &file)
        return;

    file.addChangeListener (link.get());
    listenedTo = &file;
    if (file.needsToBeSaved())
        saveTimer.start (saveDelayMs);
}

juce::String UserSettingsFile::readValue (const juce::String& key, const juce::String& defaultValue)
{
    const juce::ScopedLock sl (lock);
    if (auto* file = getUserSettings())
        return file->getValue (key, defaultValue);
    return defaultValue;
}

juce::String UserSettingsFile::readOrStoreWhenEmpty (const juce::String& key, const juce::String& valueWhenEmpty)
{
    const juce::ScopedLock sl (lock);
    auto* file = getUserSettings();
    if (file == nullptr)
        return valueWhenEmpty;

    auto value = file->getValue (key);
    if (value.isEmpty())
    {
        value = valueWhenEmpty;
        file->setValue (key, value);
    }
    return value;
}

void UserSettingsFile::saveIfNeeded()
{
    const juce::ScopedLock sl (lock);
    if (attached != nullptr)
        UserSettings::saveRestricted (*attached);
}

void UserSettingsFile::closeFiles()
{
    saveTimer.stop();
    auto reopened = makeProperties();
    const juce::ScopedLock sl (lock);
    if (attached != nullptr)
        UserSettings::saveRestricted (*attached);
    detach();
    retire (std::exchange (properties, std::move (reopened)));
}

void UserSettingsFile::detach()
{
    // Off the message thread the listener goes with the file.
    if (listenedTo != nullptr && juce::MessageManager::existsAndIsLockedByCurrentThread())
        listenedTo->removeChangeListener (link.get());
    listenedTo = nullptr;
    attached = nullptr;
}

void UserSettingsFile::retire (std::unique_ptr<juce::ApplicationProperties> files) noexcept
{
    auto* messageManager = juce::MessageManager::getInstanceWithoutCreating();
    if (messageManager == nullptr || messageManager->isThisTheMessageThread())
        return;

    // A change message of the files may be on its way to the message thread, where it reaches the
    // link: both are deleted there, the files first.
    struct Retired
    {
        std::shared_ptr<Link> link;
        std::unique_ptr<juce::ApplicationProperties> files;
    };
    try
    {
        MessageThreadDeleter {}(new Retired { link, std::move (files) });
    }
    catch (...)
    {
        link->keptForever = link;
        MessageThreadDeleter::keep (link.get());
        MessageThreadDeleter::keep (files.release());
    }
}
} // namespace varnolt
