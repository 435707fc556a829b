#include "cloud/CloudEditJob.h"

namespace varnolt
{
CloudEditJob::CloudEditJob (CloudSession& owner, CloudEdit editToSend, std::chrono::milliseconds requestTimeLimit)
    : SessionJob (owner, "Cloud edit"), edit (std::move (editToSend)), timeLimit (requestTimeLimit)
{
}

juce::ThreadPoolJob::JobStatus CloudEditJob::runJob()
{
    CloudEdit::Answer answer;
    try
    {
        // The template as it is now: a user sync that ran before this job may have changed its token.
        answer = edit.send (session.requestTemplateCopy(), timeLimit);
    }
    catch (...)
    {
        // Short of memory before the request went out, or while its error was noted: no answer.
        answer = {};
    }

    handOver (answer);
    return jobHasFinished;
}

void CloudEditJob::handOver (const CloudEdit::Answer& answer)
{
    // Not bounded by time: it ends when memory is back or the session stops, which tells this job.
    postUntilTaken ([this, &answer] {
        const juce::WeakReference<CloudSession> weak (&session);
        // Posted, or the message thread takes no more messages: the instance is ending.
        events().postToMessageThread ([weak, answer] {
            if (auto* owner = weak.get())
                owner->finishEdit (answer);
        });
    });
}
} // namespace varnolt
