#include "cloud/PushedPicture.h"

#include "cloud/PictureDownload.h"
#include "cloud/ServiceOrigin.h"
#include "core/threads/OnDemandThreadPool.h"
#include "core/state/BoundedJson.h"
#include "cloud/CloudSession.h"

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

CloudSession* PushedPicture::liveSession() const
{
    // stop() tells running jobs to stop before the session lets the weak reference go.
    if (auto* job = OnDemandThreadPool::currentJob(); job != nullptr && job->shouldExit())
        return nullptr;
    return session.get();
}

void PushedPicture::run() const
{
    // The token goes only to the service's own origin: a pushed address on another host gets none.
    const auto headers = pushedPictureHeaders (url.toStdString(), token.toStdString());
    auto limits = TransferLimits::defaults();
    limits.connect = std::min (limits.connect, connectLimit);
    const auto downloaded = PictureDownload::fetch (url, juce::StringArray::fromLines (juce::String (headers)), limits);
    const auto bytes = downloaded.value_or (juce::MemoryBlock());

    auto* owner = liveSession();
    if (owner == nullptr)
        return;

    const bool ok = bytes.getSize() > 0 && store (*owner, bytes);
    if (liveSession() == nullptr)
        return;

    auto& events = owner->events;
    if (ok)
        events.pushToast ({ { "type", "success" }, { "message", "A new picture has been received" } });
    else
        events.pushToast ({ { "type", "error" }, { "message", "An error occured" } });

    if (ok)
        events.notifyHostOfStateChange();
    events.triggerChange();
    events.triggerChange ("toasts");
}

bool PushedPicture::store (CloudSession& owner, const juce::MemoryBlock& bytes) const
{
    try
    {
        const auto format = message.contains ("format") && ! message["format"].is_null()
                              ? message["format"].get<std::string>()
                              : std::string ("jpeg");
        const auto dataUrl = "data:image/" + juce::String::fromUTF8 (format.c_str()) + ";base64,"
                           + juce::Base64::toBase64 (bytes.getData(), bytes.getSize());
        return owner.instance.addPicture (id, dataUrl, message);
    }
    catch (const std::exception&)
    {
        // An unusable "format" or "description", a picture that could not be encoded, no memory.
        return false;
    }
}
} // namespace varnolt
