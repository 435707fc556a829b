#include "cloud/HttpRequest.h"

#include "core/BoundedJson.h"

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
    juce::URL address (url);

    const bool hasData = body.getProperties().size() > 0;
    if (hasData)
    {
        const juce::var object (new juce::DynamicObject (body));
        address = address.withPOSTData (juce::JSON::toString (object, juce::JSON::FormatOptions()
                                                                          .withSpacing (juce::JSON::Spacing::multiLine)
                                                                          .withEncoding (juce::JSON::Encoding::utf8)));
    }

    int statusCode = 0;
    const auto options = juce::URL::InputStreamOptions (hasData ? juce::URL::ParameterHandling::inPostData
                                                                : juce::URL::ParameterHandling::inAddress)
                             .withExtraHeaders (headersText())
                             .withConnectionTimeoutMs (0)
                             .withNumRedirectsToFollow (5)
                             .withHttpRequestCmd (verb)
                             .withResponseHeaders (&response.headers)
                             .withStatusCode (&statusCode);

    const auto stream = address.createInputStream (options);
    // The platform layer reports a connection that never started as a negative code.
    response.statusCode = juce::jmax (0, statusCode);

    if (stream == nullptr)
    {
        response.result = juce::Result::fail (connectionFailedMessage);
        return response;
    }

    response.body = stream->readEntireStreamAsString();
    response.result = BoundedJson::parse (response.body, response.json);
    return response;
}
} // namespace varnolt
