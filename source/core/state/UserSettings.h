#pragma once

#include "core/threads/MessageThreadTimer.h"

#include <juce_data_structures/juce_data_structures.h>

#include <memory>

namespace varnolt
{
/** The user settings file shared by every instance: its options, keys and defaults. */
namespace UserSettings
{
inline constexpr int versionNumber = 11;
inline constexpr const char* versionText = "1.0";
inline constexpr int maxDimensionLocalDefault = 2268;
inline constexpr int maxDimensionCloudDefault = 1134;

/** "windows" on Windows, the platform the module was built for elsewhere. */
juce::String platformName();

/** Where the settings file lives and how it is written. */
juce::PropertiesFile::Options options();

/** The settings file's own folder, watched so that instances follow each other's sign-in. */
juce::File settingsFolder();

/** The folder "Varnolt" in the user's Documents folder. */
juce::String defaultLocalSaveFolder();

/** Writes the keys that follow the installed build (the service addresses it talks to
        included), then the defaults of missing keys. */
void writeOnConstruction (juce::PropertiesFile& settings, const juce::String& baseUrl, const juce::String& wsUrl);

/** Saves what changed and keeps the file readable by its owner only. */
void saveRestricted (juce::PropertiesFile& settings);

/** A setting read as a switch: only the exact text "1" is on. */
bool isOn (const juce::PropertiesFile& settings, const juce::String& key, const juce::String& defaultValue);

/** A picture size limit as stored ("resizeMaxDimensionLocal", "resizeMaxDimensionCloud"): its
        leading integer, as the page reads the field; a text with no number in front (an emptied
        field included) is the default, so an accident never turns scaling off. */
int maxDimensionOrDefault (const juce::String& stored, int defaultValue);

/** A setting read as a boolean: any non-zero integer is true; missing is false. */
bool readBool (const juce::PropertiesFile& settings, const juce::String& key);
} // namespace UserSettings

/** The user settings file of this process: juce::ApplicationProperties with a delayed save of its
    own, because the framework's save replaces the file with a new one that would not keep the
    owner-only mode. Same 3000 ms delay, coalescing, and save on close.

    The file is opened by whichever thread asks first, in a host often its own thread rather than
    the framework's message thread; the change listener that starts the delayed save is then
    attached on the message thread, where the framework's broadcaster wants it. The object may be
    destroyed on any thread: the framework's files, whose change messages run on the message
    thread, are then deleted there. */
class UserSettingsFile
{
public:
    UserSettingsFile();
    ~UserSettingsFile();

    /** Opens the user file on first use. Any thread. */
    juce::PropertiesFile* getUserSettings();

    /** Reads one value while the file cannot be closed under the reader. Any thread. */
    juce::String readValue (const juce::String& key, const juce::String& defaultValue = {});

    /** Reads one value and, when it is missing or empty, stores and returns the given one, all
        while the file cannot be closed under the writer. Any thread. */
    juce::String readOrStoreWhenEmpty (const juce::String& key, const juce::String& valueWhenEmpty);

    /** Writes pending changes now. */
    void saveIfNeeded();

    /** Writes pending changes, closes the files and forgets them; the next access reads anew. */
    void closeFiles();

private:
    /** What the message thread calls: the file's change messages and the posted attachment. It
        outlives this object until the files it listens to are gone. */
    struct Link;

    /** Listens to the file now when the message thread is ours, else posts it there. */
    void listenTo (juce::PropertiesFile& file);
    /** Message thread (or under its lock): listens to the file if it is still the open one. */
    void listenNow (juce::PropertiesFile& file);

    /** Under the lock: forgets the open file and stops listening to it. */
    void detach();
    /** Deletes files that the link may still hear from on the message thread, or keeps both when
        that cannot be arranged. */
    void retire (std::unique_ptr<juce::ApplicationProperties> files) noexcept;

    static std::unique_ptr<juce::ApplicationProperties> makeProperties();

    juce::CriticalSection lock;
    std::unique_ptr<juce::ApplicationProperties> properties = makeProperties();
    juce::PropertiesFile* attached = nullptr;
    juce::PropertiesFile* listenedTo = nullptr;
    std::shared_ptr<Link> link;
    MessageThreadTimer saveTimer;
};
} // namespace varnolt
