#pragma once

#include <juce_gui_extra/juce_gui_extra.h>

#include <cstdint>
#include <memory>

namespace varnolt
{
/** Lets a native function reply to the page later, on the message thread, and only to the page that
    asked: a reply that comes after the editor closed, or after the page was loaded again, is
    dropped. The framework's completion refers to the web view, and a page loaded again counts its
    calls from 0, so an old reply would reach another call. Message thread only. */
class PageReplies
{
public:
    using Completion = juce::WebBrowserComponent::NativeFunctionCompletion;

    PageReplies() = default;
    /** Every reply still out is dropped from now on. */
    ~PageReplies();

    /** Wraps complete so that it reaches the page only while this object and the page that is
        shown now both live. */
    Completion later (Completion complete) const;

    /** The page is being loaded again: the replies to its earlier calls are dropped. */
    void pageReplaced();

private:
    /** How many pages this editor has shown; a reply carries the number of its own page. */
    std::shared_ptr<std::uint64_t> currentPage = std::make_shared<std::uint64_t> (0);

    JUCE_DECLARE_NON_COPYABLE (PageReplies)
};
} // namespace varnolt
