#include "cloud/PushedPicture.h"

#include "cloud/PictureDownload.h"
#include "cloud/ServiceOrigin.h"
#include "core/BoundedJson.h"
#include "plugin/VarnoltAudioProcessor.h"

#include <algorithm>

namespace varnolt
{
std::optional<nlohmann::json> PushedPicture::readMessage (const juce::var& message)
{
    try
    {
        // The writer recurses through the value, so its depth is checked first.
        if (! BoundedJson::isWithinDepth (message))
            return std::nullopt;
        auto parsed = BoundedJson::parse (juce::JSON::toString (message).toStdString());
        const auto url = parsed.is_object() ? parsed.find ("url") : parsed.end();
        if (url == parsed.end() || ! url->is_string())
            return std::nullopt;
        return parsed;
    }
    catch (const nlohmann::json::exception&)
    {
        return std::nullopt;
    }
}

VarnoltAudioProcessor* PushedPicture::liveProcessor() const
{
    // The destructor tells running jobs to stop before it lets the weak reference go.
    if (auto* job = juce::ThreadPoolJob::getCurrentThreadPoolJob(); job != nullptr && job->shouldExit())
        return nullptr;
    return processor.get();
}

void PushedPicture::run() const
{
    // The token goes only to the service's own origin: a pushed address on another host gets none.
    const auto headers = pushedPictureHeaders (url.toStdString(), token.toStdString());
    auto limits = TransferLimits::defaults();
    limits.connect = std::min (limits.connect, connectLimit);
    const auto downloaded = PictureDownload::fetch (url, juce::StringArray::fromLines (juce::String (headers)), limits);
    const auto bytes = downloaded.value_or (juce::MemoryBlock());

    auto* owner = liveProcessor();
    if (owner == nullptr)
        return;

    const bool ok = bytes.getSize() > 0 && store (*owner, bytes);
    if (liveProcessor() == nullptr)
        return;

    if (ok)
        owner->pushToast ({ { "type", "success" }, { "message", "A new picture has been received" } });
    else
        owner->pushToast ({ { "type", "error" }, { "message", "An error occured" } });

    if (ok)
        owner->notifyHostOfStateChange();
    owner->triggerChange();
    owner->triggerChange ("toasts");
}

bool PushedPicture::store (VarnoltAudioProcessor& owner, const juce::MemoryBlock& bytes) const
{
    try
    {
        const auto format = message.contains ("format") && ! message["format"].is_null()
                              ? message["format"].get<std::string>()
                              : std::string ("jpeg");
        const auto dataUrl = "data:image/" + juce::String::fromUTF8 (format.c_str()) + ";base64,"
                           + juce::Base64::toBase64 (bytes.getData(), bytes.getSize());
        return owner.addPicture (id, dataUrl, message);
    }
    catch (const nlohmann::json::exception&)
    {
        return false;
    }
}
} // namespace varnolt
