#include "core/threads/MessageThreadQueue.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <list>
#include <mutex>
#include <optional>

namespace varnolt
{
namespace
{
constexpr std::size_t maxPiecesPerDelivery = 64;
}

struct MessageThreadQueue::State : std::enable_shared_from_this<State>
{
    struct Piece
    {
        std::function<void()> work;
        std::optional<juce::String> notificationKey;
        bool sendsDocuments = false;
    };

    std::mutex mutex;
    // A list: one made empty, or swapped, allocates nothing, as the queue's end needs.
    std::list<Piece> pieces;
    bool deliveryOnItsWay = false;
    bool alive = true;

    // Runs of notifications that send documents: a bucket that refills one per pause.
    double allowance = burstSize;
    juce::uint32 allowanceCountedAt = juce::Time::getMillisecondCounter();
    juce::uint32 pauseMs = minimumPauseMs;

    /** Under the mutex. */
    void refillAllowance (juce::uint32 now)
    {
        allowance = std::min ((double) burstSize, allowance + (double) (now - allowanceCountedAt) / pauseMs);
        allowanceCountedAt = now;
    }

    /** Under the mutex. */
    bool heldBack (juce::uint32 now)
    {
        refillAllowance (now);
        return allowance < 1.0;
    }

    bool add (Piece piece)
    {
        const std::scoped_lock lock (mutex);
        if (! alive)
            return false;

        const bool replaces = piece.notificationKey && heldBack (juce::Time::getMillisecondCounter());

        // Queued before anything else changes: a piece that cannot be queued leaves the queue as it was.
        pieces.push_back (std::move (piece));
        if (! deliveryOnItsWay)
        {
            try
            {
                deliveryOnItsWay = postDelivery();
            }
            catch (...)
            {
                pieces.pop_back();
                throw;
            }
            if (! deliveryOnItsWay)
            {
                pieces.pop_back();
                return false;
            }
        }

        if (replaces)
        {
            // The new one runs after every change that the waiting one announced: it replaces it.
            const auto& key = pieces.back().notificationKey;
            const auto waiting = std::find_if (pieces.begin(), std::prev (pieces.end()), [&key] (const Piece& p) { return p.notificationKey == key; });
            if (waiting != std::prev (pieces.end()))
                pieces.erase (waiting);
        }
        return true;
    }

    /** Under the mutex. */
    bool postDelivery()
    {
        return juce::MessageManager::callAsync ([self = shared_from_this()] { self->deliver(); });
    }

    /** Under the mutex; false when it could not be posted. */
    bool postedNextDelivery() noexcept
    {
        try
        {
            deliveryOnItsWay = postDelivery();
            return deliveryOnItsWay;
        }
        catch (...)
        {
            return false;
        }
    }

    /** Under the mutex; false when it could not be posted. */
    bool postedDelayedDelivery() noexcept
    {
        try
        {
            const auto wait = (int) std::ceil ((1.0 - allowance) * pauseMs);
            juce::Timer::callAfterDelay (std::max (1, wait), [self = shared_from_this()] { self->deliver(); });
            return true;
        }
        catch (...)
        {
            return false;
        }
    }

    void deliver()
    {
        for (std::size_t done = 0;; ++done)
        {
            Piece next;
            {
                const std::scoped_lock lock (mutex);
                if (! alive || pieces.empty())
                {
                    deliveryOnItsWay = false;
                    return;
                }

                // When the next delivery cannot be posted for want of memory, this one goes on:
                // the pieces still run, only later than the host's messages or sooner than the pause.
                if (done >= maxPiecesPerDelivery && postedNextDelivery())
                    return;

                if (pieces.front().sendsDocuments)
                {
                    if (heldBack (juce::Time::getMillisecondCounter()) && postedDelayedDelivery())
                        return; // still on its way
                    allowance = std::max (0.0, allowance - 1.0);
                }

                next = std::move (pieces.front());
                pieces.pop_front();
            }

            const auto began = juce::Time::getMillisecondCounter();
            try
            {
                next.work();
            }
            catch (...)
            {
                // Whatever a piece throws would end the host in its event loop, and the pieces
                // behind it would wait for good; what the piece owes its own caller it deals with.
            }
            if (next.sendsDocuments)
            {
                const auto took = juce::Time::getMillisecondCounter() - began;
                const std::scoped_lock lock (mutex);
                pauseMs = std::max ((juce::uint32) minimumPauseMs, 3 * took);
            }
        }
    }
};

MessageThreadQueue::MessageThreadQueue() : state (std::make_shared<State>()) {}

MessageThreadQueue::~MessageThreadQueue()
{
    std::list<State::Piece> dropped;
    {
        const std::scoped_lock lock (state->mutex);
        state->alive = false;
        dropped.swap (state->pieces);
    }
    // The pieces' captures are released here, outside the lock.
}

bool MessageThreadQueue::post (std::function<void()> work)
{
    return state->add ({ std::move (work), std::nullopt, false });
}

bool MessageThreadQueue::postNotification (const juce::String& key, bool sendsDocuments, std::function<void()> work)
{
    return state->add ({ std::move (work), key, sendsDocuments });
}
} // namespace varnolt
