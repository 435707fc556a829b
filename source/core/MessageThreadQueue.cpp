/*
 * Runs posted work on the message thread in order, through shared State reached by callAsync. One
 * delivery is in flight at a time and runs up to 64 pieces before re-posting itself. Notifications
 * that send documents draw on a token bucket whose refill pause adapts to how long the work took.
 * The destructor marks State dead; pending deliveries keep State alive through shared_from_this
 * but then run nothing.
 */
#include "core/MessageThreadQueue.h"

#include <algorithm>
#include <cmath>
#include <deque>
#include <mutex>
#include <optional>

namespace varnolt
{
namespace
{
// Yields back to the message loop after this many pieces, so other messages are not starved by a
// long queue.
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
    std::deque<Piece> pieces;
    bool deliveryOnItsWay = false;
    bool alive = true;

    // Runs of notifications that send documents: a bucket that refills one per pause.
    double allowance = burstSize;
    juce::uint32 allowanceCountedAt = juce::Time::getMillisecondCounter();
    juce::uint32 pauseMs = minimumPauseMs;

    /** Under the mutex. */
    void refillAllowance (juce::uint32 now)
    {
        // Each pauseMs adds one token. For example, with pauseMs 500, 1250 ms since the last count
        // adds 2.5 tokens, capped at burstSize; unsigned subtraction keeps the difference right
        // across a counter wrap.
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

        // Coalescing only happens while the bucket is empty. When tokens remain, notifications
        // with the same key queue up side by side, and a replaced one moves to the back.
        if (piece.notificationKey && heldBack (juce::Time::getMillisecondCounter()))
        {
            // The new one runs after every change that the waiting one announced: it replaces it.
            const auto waiting = std::find_if (pieces.begin(), pieces.end(), [&piece] (const Piece& p) { return p.notificationKey == piece.notificationKey; });
            if (waiting != pieces.end())
                pieces.erase (waiting);
        }

        pieces.push_back (std::move (piece));
        if (deliveryOnItsWay)
            return true;

        // If callAsync refuses the post (no message manager), the piece just added is removed
        // again and the caller gets false.
        deliveryOnItsWay = postDelivery();
        if (! deliveryOnItsWay)
            pieces.pop_back();
        return deliveryOnItsWay;
    }

    /** Under the mutex. */
    bool postDelivery()
    {
        // The lambda holds a shared_ptr to State, so State outlives the queue object until the
        // posted call has run.
        return juce::MessageManager::callAsync ([self = shared_from_this()] { self->deliver(); });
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

                // The 65th pass of a delivery posts a new delivery instead of running another
                // piece; deliveryOnItsWay stays true while that post is pending.
                if (done == maxPiecesPerDelivery)
                {
                    deliveryOnItsWay = postDelivery();
                    return;
                }

                if (pieces.front().sendsDocuments)
                {
                    if (heldBack (juce::Time::getMillisecondCounter()))
                    {
                        // For example, with allowance 0.4 and pauseMs 500, the retry comes after
                        // ceil(0.6 × 500) = 300 ms; at least 1 ms is always waited.
                        const auto wait = (int) std::ceil ((1.0 - allowance) * pauseMs);
                        juce::Timer::callAfterDelay (std::max (1, wait), [self = shared_from_this()] { self->deliver(); });
                        return; // still on its way
                    }
                    allowance -= 1.0;
                }

                next = std::move (pieces.front());
                pieces.pop_front();
            }

            const auto began = juce::Time::getMillisecondCounter();
            // The work runs outside the mutex, so it may post further pieces without deadlocking.
            next.work();
            if (next.sendsDocuments)
            {
                const auto took = juce::Time::getMillisecondCounter() - began;
                const std::scoped_lock lock (mutex);
                // For example, a send that took 200 ms sets the pause to 600 ms unless
                // minimumPauseMs is larger, so slow sends space later ones further apart.
                pauseMs = std::max ((juce::uint32) minimumPauseMs, 3 * took);
            }
        }
    }
};

MessageThreadQueue::MessageThreadQueue() : state (std::make_shared<State>()) {}

// Setting alive to false makes add refuse new work and makes any delivery already posted return
// without running anything.
MessageThreadQueue::~MessageThreadQueue()
{
    std::deque<State::Piece> dropped;
    {
        const std::scoped_lock lock (state->mutex);
        state->alive = false;
        dropped.swap (state->pieces);
    }
    // The pieces' captures are released here, outside the lock.
}

bool MessageThreadQueue::post (std::function<void()> work)
{
    // Plain work has no key and never draws on the bucket, so it only waits behind pieces queued
    // ahead of it.
    return state->add ({ std::move (work), std::nullopt, false });
}

bool MessageThreadQueue::postNotification (const juce::String& key, bool sendsDocuments, std::function<void()> work)
{
    return state->add ({ std::move (work), key, sendsDocuments });
}
} // namespace varnolt
