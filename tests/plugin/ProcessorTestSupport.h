#pragma once

#include "plugin/VarnoltAudioProcessor.h"
#include "support/MessageThread.h"

#include <atomic>
#include <map>
#include <memory>

namespace varnolt::test
{
/** A processor built and destroyed on the message thread, as hosts do. */
struct ProcessorFixture
{
    std::unique_ptr<VarnoltAudioProcessor> processor;

    ProcessorFixture()
    {
        runOnMessageThread ([this] { processor = std::make_unique<VarnoltAudioProcessor>(); });
    }

    ~ProcessorFixture() { destroy(); }

    void destroy()
    {
        runOnMessageThread ([this] { processor.reset(); });
    }

    VarnoltAudioProcessor& operator*() { return *processor; }
    VarnoltAudioProcessor* operator->() { return processor.get(); }
};

/** Holds the processor's one job thread from construction until open() (or destruction), so that
    the jobs queued meanwhile wait behind it; it gives way when the processor stops its jobs. */
class JobThreadGate
{
public:
    explicit JobThreadGate (VarnoltAudioProcessor& processor)
    {
        processor.getCloudSession().getJobsPool().addJob ([opened = opened] {
            auto* job = OnDemandThreadPool::currentJob();
            while (! opened->load() && ! job->shouldExit())
                juce::Thread::sleep (5);
        });
    }

    ~JobThreadGate() { open(); }

    void open() { opened->store (true); }

    JobThreadGate (const JobThreadGate&) = delete;
    JobThreadGate& operator= (const JobThreadGate&) = delete;

private:
    std::shared_ptr<std::atomic<bool>> opened = std::make_shared<std::atomic<bool>> (false);
};

/** Each local picture's display position, by id. */
inline std::map<juce::String, int32_t> picturePositions (VarnoltAudioProcessor& processor)
{
    std::map<juce::String, int32_t> result;
    for (const auto& [id, record] : processor.getPictureStore().metadata())
        result[id] = record.position;
    return result;
}

/** A processor whose picture folder root is a private temporary folder, with local saving on. */
struct PictureFolderProcessor : ProcessorFixture
{
    juce::TemporaryFile rootFolder { "pictures" };
    juce::File root = rootFolder.getFile();

    PictureFolderProcessor()
    {
        root.createDirectory();
        // Earlier processors of the same test process may have saved other values.
        setSetting ("localSaveFolder", root.getFullPathName());
        setSetting ("localSave", "1");
    }

    ~PictureFolderProcessor() { root.deleteRecursively(); }

    void setSetting (const juce::String& key, const juce::String& value)
    {
        processor->getSettings().getUserSettings()->setValue (key, value);
    }
};

/** Records every value written to one property of a tree, on the message thread. */
struct PropertyRecorder : juce::ValueTree::Listener
{
    explicit PropertyRecorder (juce::Identifier p) : property (std::move (p)) {}

    void valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier& changed) override
    {
        if (changed == property)
            values.add (tree.getProperty (property));
    }

    juce::StringArray texts() const
    {
        juce::StringArray result;
        for (const auto& v : values)
            result.add (v.toString());
        return result;
    }

    juce::Identifier property;
    juce::Array<juce::var> values;
};
} // namespace varnolt::test
