/*
 * Builds a TransferRequest from an HttpRequest's verb, URL, headers and JSON body, runs it on the
 * calling thread and copies the outcome into the stored response. The copy operations and the
 * with- builders let a configured request act as a template for new calls. Both perform variants
 * go through send.
 */
#include "cloud/HttpRequest.h"

#include "cloud/CurlTransfer.h"
#include "core/state/BoundedJson.h"

namespace varnolt
{
HttpRequest::HttpRequest (const HttpRequest& other)
    : response (other.response),
      headers (other.headers),
      verb (other.verb),
      url (other.url),
      body (other.body)
{
}

HttpRequest& HttpRequest::operator= (const HttpRequest& other)
{
    response = other.response;
    headers = other.headers;
    verb = other.verb;
    url = other.url;
    // The other body's property set is copied into this existing object rather than replacing the
    // object.
    body.getProperties() = other.body.getProperties();
    return *this;
}

HttpRequest HttpRequest::withGet (const juce::String& address) const
{
    HttpRequest copy (*this);
    copy.verb = "GET";
    copy.url = address;
    return copy;
}

HttpRequest HttpRequest::withPost (const juce::String& address) const
{
    HttpRequest copy (*this);
    copy.verb = "POST";
    copy.url = address;
    return copy;
}

// Sets the property on this request itself before copying, so both this request and the copy keep
// it.
HttpRequest HttpRequest::withProperty (const juce::String& name, const juce::var& value)
{
    body.setProperty (name, value);
    return *this;
}

juce::String HttpRequest::headersText() const
{
    juce::String text;
    for (int i = 0; i < headers.size(); ++i)
        text << headers.getAllKeys()[i] << ": " << headers.getAllValues()[i] << "\n";
    return text;
}

HttpResponse HttpRequest::perform()
{
    return send (std::nullopt);
}

HttpResponse HttpRequest::performWithin (std::chrono::milliseconds overallLimit)
{
    return send (overallLimit);
}

HttpResponse HttpRequest::send (std::optional<std::chrono::milliseconds> overallLimit)
{
    TransferRequest transfer;
    transfer.overallLimit = overallLimit;
    transfer.url = url.toStdString();
    // A request with no verb, such as a default-constructed one, sends GET.
    transfer.method = verb.isEmpty() ? std::string ("GET") : verb.toStdString();
    transfer.maxAnswerBytes = maxAnswerBytes;
    // Any empty line this yields is skipped when the transfer builds its header list.
    for (const auto& line : juce::StringArray::fromLines (headersText()))
        transfer.headerLines.push_back (line.toStdString());

    if (body.getProperties().size() > 0)
    {
        // The properties are copied into a new object owned by the var and serialised as
        // multi-line UTF-8 JSON.
        const juce::var object (new juce::DynamicObject (body));
        transfer.body = juce::JSON::toString (object, juce::JSON::FormatOptions()
                                                          .withSpacing (juce::JSON::Spacing::multiLine)
                                                          .withEncoding (juce::JSON::Encoding::utf8))
                            .toStdString();
        transfer.hasBody = true;
    }

    auto answer = performTransfer (transfer);
    if (! answer.isComplete())
    {
        // A cut-off or abandoned answer is no answer: callers see the failure they already handle.
        response.statusCode = 0;
        response.result = juce::Result::fail (connectionFailedMessage);
        return response;
    }

    response.statusCode = answer.statusCode;
    // Repeated header names, matched ignoring case, are joined with commas: "Vary: a" and "vary:
    // b" give "a,b".
    for (const auto& [name, value] : answer.headers)
    {
        const auto key = juce::String::fromUTF8 (name.data(), (int) name.size());
        const auto text = juce::String::fromUTF8 (value.data(), (int) value.size());
        const auto previous = response.headers[key];
        response.headers.set (key, previous.isEmpty() ? text : previous + "," + text);
    }

    response.body = juce::String::fromUTF8 (answer.body.data(), (int) answer.body.size());
    // Even when a status code came back, result reports whether the body parsed as JSON.
    response.result = BoundedJson::parse (response.body, response.json);
    return response;
}
} // namespace varnolt
