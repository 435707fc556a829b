/*
 * Tags each deferred reply with the counter value of its page, and bumps the shared counter on
 * reload or destruction so that older replies stop matching.
 */
#include "editor/PageReplies.h"

namespace varnolt
{
PageReplies::~PageReplies()
{
    ++*currentPage;
}

PageReplies::Completion PageReplies::later (Completion complete) const
{
    // The lambda keeps its own share of the counter, so the check stays valid after this object is
    // gone.
    return [page = currentPage, asked = *currentPage, complete = std::move (complete)] (juce::var result) {
        JUCE_ASSERT_MESSAGE_THREAD
        if (*page == asked)
            complete (std::move (result));
    };
}

void PageReplies::pageReplaced()
{
    ++*currentPage;
}
} // namespace varnolt
