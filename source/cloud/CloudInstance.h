#pragma once

#include <juce_core/juce_core.h>
#include <nlohmann/json.hpp>

namespace varnolt
{
/** What the cloud session asks of the instance that owns it: the host's transport, the instance's
    pictures and selection, and its local endpoint. */
class CloudInstance
{
public:
    virtual ~CloudInstance() = default;

    /** Whether the host's play head says playing or recording. Any thread but the audio thread. */
    virtual bool isHostPlaying() = 0;
    /** Forgets every picture of the instance and tells the page. Message thread. */
    virtual void clearPictures() = 0;
    /** Empties the selection properties of the live state tree. Message thread. */
    virtual void clearSelection() = 0;
    /** Queues the start of the local endpoint. Any thread. */
    virtual void enableLocalAsync() = 0;
    /** Queues the stop of the local endpoint. Any thread. */
    virtual void disableLocalAsync() = 0;
    /** Files a picture of local mode from a data URL; false when it holds no picture. Any thread but
        the audio thread. Throws nlohmann::json::type_error for a "description" that is neither text
        nor null. */
    virtual bool addPicture (const juce::String& id, const juce::String& dataUrl, nlohmann::json metadata) = 0;
};
} // namespace varnolt
