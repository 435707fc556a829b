#pragma once

#include <juce_core/juce_core.h>
#include <nlohmann/json.hpp>

#include <chrono>

namespace varnolt
{
class CloudSession;

/** A picture that the service announced on the instance's channel: downloaded with the user's
    token and filed as a picture of local mode under a new id. Run as the picture pool's lambda
    job; it holds the session only by weak reference. */
struct PushedPicture
{
    /** None when the message is no object with a text "url". */
    static std::optional<nlohmann::json> readMessage (const juce::var& message);

    juce::WeakReference<CloudSession> session;
    juce::String id;
    juce::String url;
    juce::String token;
    nlohmann::json message;

    void run() const;

private:
    /** An unreachable host is reported sooner than the service's own requests give up. */
    static constexpr std::chrono::milliseconds connectLimit { 10000 };

    /** The session, unless it is stopping. */
    CloudSession* liveSession() const;
    bool store (CloudSession& owner, const juce::MemoryBlock& bytes) const;
};
} // namespace varnolt
