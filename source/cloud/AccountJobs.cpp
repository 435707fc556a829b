#include "cloud/AccountJobs.h"

#include "cloud/AccountStatus.h"
#include "cloud/ServiceAddresses.h"
#include "plugin/VarnoltAudioProcessor.h"

namespace varnolt
{
namespace
{
HttpRequest copyOfTemplate (VarnoltAudioProcessor& processor)
{
    const juce::ScopedLock lock (processor.documentLock);
    return processor.requestTemplate;
}
} // namespace

juce::ThreadPoolJob::JobStatus InternetCheckJob::runJob()
{
    const auto response = copyOfTemplate (processor).withGet (juce::String (serviceUrl ("/check"))).perform();
    if (processorGone())
        return jobHasFinished;

    {
        const juce::ScopedLock lock (processor.documentLock);
        AccountStatus::set (processor.status, "internet", response.statusCode == 200);
    }
    processor.triggerChange();
    return jobHasFinished;
}

juce::ThreadPoolJob::JobStatus UserSyncJob::runJob()
{
    if (token.isEmpty())
        signOutWithoutToken();
    else
        confirmToken();
    return jobHasFinished;
}

void UserSyncJob::signOutWithoutToken()
{
    bool wasSignedIn = false;
    {
        const juce::ScopedLock lock (processor.documentLock);
        wasSignedIn = AccountStatus::isTrue (processor.status, "logged");
        if (wasSignedIn)
            processor.requestTemplate.headers.set ("Authorization", {});
    }
    if (wasSignedIn)
        processor.resetUser();
}

void UserSyncJob::confirmToken()
{
    HttpRequest request;
    {
        const juce::ScopedLock lock (processor.documentLock);
        processor.requestTemplate.headers.set ("Authorization", "Bearer " + token);
        request = processor.requestTemplate;
    }

    const auto response = request.withGet (juce::String (apiUrl ("/me"))).perform();
    if (processorGone())
        return;

    const auto answer = AccountStatus::readUserAnswer (response.statusCode, response.body.toStdString());
    {
        const juce::ScopedLock lock (processor.documentLock);
        AccountStatus::applyUserAnswer (processor.status, processor.user, answer);
    }

    using Kind = AccountStatus::UserAnswer::Kind;
    switch (answer.kind)
    {
        case Kind::signedIn:
            if (answer.hasAccount)
                processor.updateSelectedAccount();
            break;
        case Kind::refused:
            processor.postMessage (new ForcedLogoutMessage (processor));
            break;
        case Kind::unusable:
        case Kind::failed:
            processor.resetUser();
            break;
    }

    processor.rescheduleTimer (false);
    processor.triggerChange();
}

ForcedLogoutMessage::ForcedLogoutMessage (VarnoltAudioProcessor& owner) : processor (&owner) {}

void ForcedLogoutMessage::messageCallback()
{
    auto* owner = processor.get();
    if (owner == nullptr)
        return;

    owner->logout();
    const juce::ScopedLock lock (owner->documentLock);
    owner->requestTemplate.headers.set ("Authorization", {});
}
} // namespace varnolt
