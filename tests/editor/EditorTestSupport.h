#pragma once

#include "core/images/PictureFixtures.h"
#include "plugin/ProcessorTestSupport.h"
#include "editor/VarnoltAudioProcessorEditor.h"

#include <nlohmann/json.hpp>

#include <new>

namespace varnolt::test
{
/** A native function's arguments as the page's bridge hands them over. */
using Args = juce::Array<juce::var>;

template <typename... Values>
Args argsOf (Values&&... values)
{
    return Args { juce::var (std::forward<Values> (values))... };
}

/** Records the page's events in the order the editor sends them; the next refuseNext events are
    lost instead, as when memory runs out while one is sent. */
struct RecordingSink : PageEventSink
{
    void emit (const juce::Identifier& event, const juce::String& payload) override
    {
        if (refuseNext > 0)
        {
            --refuseNext;
            throw std::bad_alloc();
        }
        events.emplace_back (event.toString(), payload);
    }

    juce::StringArray names() const
    {
        juce::StringArray result;
        for (const auto& event : events)
            result.add (event.first);
        return result;
    }

    /** The payload of the only event of that name. */
    juce::String payloadOf (const juce::String& name) const
    {
        juce::String found;
        int count = 0;
        for (const auto& [event, payload] : events)
            if (event == name)
            {
                found = payload;
                ++count;
            }
        return count == 1 ? found : juce::String ("<" + juce::String (count) + " events>");
    }

    std::vector<std::pair<juce::String, juce::String>> events;
    int refuseNext = 0;
};

/** A processor with an editor whose events go to a recorder, built and destroyed on the message
    thread. */
struct EditorFixture : ProcessorFixture
{
    EditorFixture() { openEditor(); }
    ~EditorFixture() { closeEditor(); }

    void openEditor()
    {
        runOnMessageThread ([this] { editor = std::make_unique<VarnoltAudioProcessorEditor> (**this, &sink); });
    }

    void closeEditor()
    {
        runOnMessageThread ([this] { editor.reset(); });
    }

    /** Writes "trigger" as the processor does: "null" first, then the value. */
    void trigger (const juce::var& value)
    {
        runOnMessageThread ([&] {
            processor->getStateTree().setProperty (StateIds::trigger, "null");
            processor->getStateTree().setProperty (StateIds::trigger, value);
        });
    }

    void setMode (int mode)
    {
        runOnMessageThread ([&] { processor->getStateTree().setProperty (StateIds::mode, mode); });
    }

    void addCachedPicture (const juce::String& id, const juce::String& dataUrl, bool fullSizeToo)
    {
        auto& store = processor->getPictureStore();
        if (fullSizeToo)
            store.storeDownloaded (id, dataUrl, dataUrl + "-hd");
        else
            store.storeDisplayPictures ({ { id, dataUrl } });
    }

    RecordingSink sink;
    std::unique_ptr<VarnoltAudioProcessorEditor> editor;
};
} // namespace varnolt::test
