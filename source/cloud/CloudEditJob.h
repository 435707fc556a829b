#pragma once

#include "cloud/CloudEdit.h"
#include "cloud/SessionJob.h"

#include <chrono>

namespace varnolt
{
/** Sends one edit to the service from the jobs pool and hands what came back to the session on
    the message thread, where the answer is applied. Nothing is handed over once the session stops.
    Every later edit waits for this answer, so a request that cannot even be built counts as no
    answer, and a hand-over that runs out of memory is tried again until it goes through or the
    session stops. */
class CloudEditJob final : public SessionJob
{
public:
    CloudEditJob (CloudSession& owner, CloudEdit editToSend, std::chrono::milliseconds requestTimeLimit);
    JobStatus runJob() override;

private:
    void handOver (const CloudEdit::Answer& answer);

    const CloudEdit edit;
    const std::chrono::milliseconds timeLimit;
};
} // namespace varnolt
