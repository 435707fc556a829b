#include "cloud/AccountJobs.h"

#include "cloud/AccountStatus.h"
#include "cloud/ServiceAddresses.h"
#include "core/state/BoundedJson.h"

namespace varnolt
{
juce::ThreadPoolJob::JobStatus InternetCheckJob::runJob()
{
    try
    {
        check();
    }
    catch (...)
    {
        // Short of memory: "internet" stays as it was until the next check.
    }
    return jobHasFinished;
}

void InternetCheckJob::check()
{
    const auto response = session.requestTemplateCopy().withGet (juce::String (serviceUrl ("/check"))).perform();
    if (sessionGone())
        return;

    {
        const juce::ScopedLock lock (documentLock());
        AccountStatus::set (status(), "internet", response.statusCode == 200);
    }
    events().triggerChange();
}

juce::ThreadPoolJob::JobStatus UserSyncJob::runJob()
{
    try
    {
        if (token.isEmpty())
            signOutWithoutToken();
        else
            confirmToken();
    }
    catch (...)
    {
        // Short of memory: the documents hold the last answer applied whole, and the next user sync
        // tries again.
    }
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

    auto answer = AccountStatus::readUserAnswer (response.statusCode, response.body.toStdString());
    {
        // Applied to copies and swapped in: a failure halfway leaves no sign-in half recorded. The
        // documents let go of what they hold without allocating, which the library's own
        // destructor needs memory for.
        const juce::ScopedLock lock (documentLock());
        BoundedJson::Document newStatus { status() };
        BoundedJson::Document newUser { user() };
        AccountStatus::applyUserAnswer (newStatus.value, newUser.value, answer);
        status().swap (newStatus.value);
        user().swap (newUser.value);
    }
    BoundedJson::release (answer.body);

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
