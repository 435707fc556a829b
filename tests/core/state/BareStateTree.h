#pragma once

#include "core/state/ChangeNotifier.h"
#include "core/state/InstanceStateTree.h"
#include "support/BareProcessor.h"
#include "support/MessageThread.h"

#include <memory>

namespace varnolt::test
{
/** A state tree "savedParams" with its notification channel, without the plug-in. Built and
    destroyed on the message thread, as the processor is. */
struct BareStateTree
{
    struct Parts
    {
        BareProcessor processor;
        // The tree posts its changes through the channel, so both keep one order.
        InstanceStateTree tree { processor, [this] (std::function<void()> fn) { return notifier.postToMessageThread (std::move (fn)); } };
        ChangeNotifier notifier { tree };

        Parts() { tree.treeState.state = juce::ValueTree (StateIds::savedParams); }
    };

    std::unique_ptr<Parts> parts;

    BareStateTree()
    {
        runOnMessageThread ([this] { parts = std::make_unique<Parts>(); });
    }
    ~BareStateTree() { destroy(); }

    void destroy()
    {
        runOnMessageThread ([this] { parts.reset(); });
    }

    InstanceStateTree& tree() { return parts->tree; }
    ChangeNotifier& notifier() { return parts->notifier; }
};
} // namespace varnolt::test
