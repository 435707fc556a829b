#include "cloud/CloudEditJob.h"

namespace varnolt
{
CloudEditJob::CloudEditJob (CloudSession& owner, CloudEdit editToSend, std::chrono::milliseconds requestTimeLimit)
    : SessionJob (owner, "Cloud edit"), edit (std::move (editToSend)), timeLimit (requestTimeLimit)
{
}

juce::ThreadPoolJob::JobStatus CloudEditJob::runJob()
{
    // The template as it is now: a user sync that ran before this job may have changed its token.
    auto answer = edit.send (session.requestTemplateCopy(), timeLimit);
    if (sessionGone())
        return jobHasFinished;

    juce::WeakReference<CloudSession> weak (&session);
    events().postToMessageThread ([weak, answer = std::move (answer)] {
        if (auto* owner = weak.get())
            owner->finishEdit (answer);
    });
    return jobHasFinished;
}
} // namespace varnolt
