#pragma once

#include <juce_core/juce_core.h>
#include <nlohmann/json.hpp>

#include <sys/types.h>

namespace varnolt::test
{
/** The fake of the maker's service (tests/fake-service), run as a child process in its own process
    group on a free loopback port for as long as this object lives. */
class FakeService
{
public:
    /** Starts the service and waits until it answers; throws std::runtime_error when it cannot. */
    FakeService();
    /** Ends the whole process group, also when a test failed. */
    ~FakeService();

    FakeService (const FakeService&) = delete;
    FakeService& operator= (const FakeService&) = delete;

    int port() const { return boundPort; }
    /** "http://127.0.0.1:<port>", no trailing slash. */
    juce::String baseUrl() const;
    juce::String url (const juce::String& path) const { return baseUrl() + path; }

    struct Answer
    {
        int status = 0;
        juce::String body;
        nlohmann::json json() const;
    };

    /** One call of the control interface ("/_control" + path). */
    Answer control (const juce::String& method, const juce::String& path, const nlohmann::json& body = nullptr);

    void reset();
    void setProjects (const nlohmann::json& document);
    /** Leaves these projects out of the list; they can still be fetched one by one. */
    void hideProjects (const std::vector<std::string>& ids);
    /** Makes token a valid bearer token whose "/me" answer is me. */
    void addUser (const juce::String& token, const nlohmann::json& me);
    /** A canned answer: {"method", "path", "status"?, "body"?, "delayMs"?, "drop"?, "times"?}. */
    void answer (const nlohmann::json& cannedAnswer);
    /** A file served without a token at url ("/files/" + name). */
    void putFile (const juce::String& name, const juce::MemoryBlock& bytes, const juce::String& contentType);
    /** A file served only with a valid bearer token at url ("/pushed/" + name). */
    void putPushedFile (const juce::String& name, const juce::MemoryBlock& bytes, const juce::String& contentType);

    /** Every request the service received, oldest first: {"method", "path", "query", "headers", "body"}. */
    nlohmann::json requests();
    /** The received requests with this method and path. */
    std::vector<nlohmann::json> requestsTo (const juce::String& method, const juce::String& path);
    void clearRequests();

    /** Confirms the latest QR sign-in (or the one given) as the mobile app would; returns the entry with its "jwt". */
    nlohmann::json confirmSignIn (const nlohmann::json& which = nlohmann::json::object());
    /** Sends an event to every socket joined on the topic; returns how many got it. */
    int push (const juce::String& topic, const juce::String& event, const nlohmann::json& payload);

private:
    Answer send (const juce::String& method, const juce::String& path, const juce::MemoryBlock& data,
                 const juce::String& contentType);
    void stop();

    pid_t child = -1;
    int keepAlivePipe = -1;
    int boundPort = 0;
    juce::File workFolder;
};

/** A loopback address on which nothing listens: connections are refused at once. */
juce::String unreachableBaseUrl();

/** Points the plug-in's service addresses at the given base URL while this object lives. */
class ServiceUrlOverride
{
public:
    explicit ServiceUrlOverride (const juce::String& baseUrl);
    ~ServiceUrlOverride();

private:
    std::optional<std::string> previous;
};
} // namespace varnolt::test
