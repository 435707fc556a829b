#include "cloud/AccountJobs.h"

#include "cloud/AccountStatus.h"
#include "cloud/ServiceAddresses.h"

namespace varnolt
{
juce::ThreadPoolJob::JobStatus InternetCheckJob::runJob()
{
    const auto response = session.requestTemplateCopy().withGet (juce::String (serviceUrl ("/check"))).perform();
    if (sessionGone())
        return jobHasFinished;

    {
        const juce::ScopedLock lock (documentLock());
        AccountStatus::set (status(), "internet", response.statusCode == 200);
    }
    events().triggerChange();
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
        const juce::ScopedLock lock (documentLock());
        wasSignedIn = AccountStatus::isTrue (status(), "logged");
        if (wasSignedIn)
            requestTemplate().headers.set ("Authorization", {});
    }
    if (wasSignedIn)
        session.resetUser();
}

void UserSyncJob::confirmToken()
{
    HttpRequest request;
    {
        const juce::ScopedLock lock (documentLock());
        requestTemplate().headers.set ("Authorization", "Bearer " + token);
        request = requestTemplate();
    }

    const auto response = request.withGet (juce::String (apiUrl ("/me"))).perform();
    if (sessionGone())
        return;

    const auto answer = AccountStatus::readUserAnswer (response.statusCode, response.body.toStdString());
    {
        const juce::ScopedLock lock (documentLock());
        AccountStatus::applyUserAnswer (status(), user(), answer);
    }

    using Kind = AccountStatus::UserAnswer::Kind;
    switch (answer.kind)
    {
        case Kind::signedIn:
            if (answer.hasAccount)
                session.updateSelectedAccount();
            break;
        case Kind::refused:
            postMessage (new ForcedLogoutMessage (session));
            break;
        case Kind::unusable:
        case Kind::failed:
            session.resetUser();
            break;
    }

    session.rescheduleTimer (false);
    events().triggerChange();
}

ForcedLogoutMessage::ForcedLogoutMessage (CloudSession& owner) : session (&owner) {}

void ForcedLogoutMessage::messageCallback()
{
    auto* owner = session.get();
    if (owner == nullptr)
        return;

    owner->logout();
    const juce::ScopedLock lock (owner->documentLock);
    owner->requestTemplate.headers.set ("Authorization", {});
}
} // namespace varnolt
