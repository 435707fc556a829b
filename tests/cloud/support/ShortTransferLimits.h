#pragma once

#include "cloud/CurlTransfer.h"

namespace varnolt::test
{
/** Shortens the limits of every transfer of the process while it lives. */
class ShortTransferLimits
{
public:
    explicit ShortTransferLimits (std::chrono::milliseconds limit)
    {
        TransferLimits shorter;
        shorter.connect = limit;
        shorter.stall = limit;
        TransferLimits::setDefaults (shorter);
    }

    ~ShortTransferLimits() { TransferLimits::setDefaults (previous); }

    ShortTransferLimits (const ShortTransferLimits&) = delete;
    ShortTransferLimits& operator= (const ShortTransferLimits&) = delete;

private:
    TransferLimits previous = TransferLimits::defaults();
};

/** Milliseconds that a call took. */
template <typename Call>
long long millisecondsFor (Call&& call)
{
    const auto start = std::chrono::steady_clock::now();
    call();
    return std::chrono::duration_cast<std::chrono::milliseconds> (std::chrono::steady_clock::now() - start).count();
}
} // namespace varnolt::test
