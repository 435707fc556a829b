// The editor's side of the page's cloud selection.

#include "editor/VarnoltAudioProcessorEditor.h"

#include "plugin/VarnoltAudioProcessor.h"

using varnolt::StateIds::selectedProjectId;
using varnolt::StateIds::selectedVersionId;

namespace
{
// Returns the project's newest version id, or an empty string when it has none or when reading its
// versions throws a json exception.
juce::String newestVersionOf (VarnoltAudioProcessor& processor, const juce::String& projectId)
{
    try
    {
        return processor.latestVersionId (projectId).value_or (juce::String());
    }
    catch (const nlohmann::json::exception&)
    {
        // A version whose "inserted_at" is not text: the project counts as having no version.
        return {};
    }
}
} // namespace

void VarnoltAudioProcessorEditor::applySelectedProjectId (const juce::String& projectId)
{
    processorRef.getStateTree().setProperty (selectedProjectId, projectId);
    // Picking a project also picks that project's newest version, so the stored version always
    // belongs to the stored project.
    processorRef.getStateTree().setProperty (selectedVersionId, newestVersionOf (processorRef, projectId));
    // An empty id clears the track selection whenever the project or version changes; the page
    // then gets status, parameters and projects anew.
    processorRef.selectTrack ({});
    sendStatusUpdate();
    sendParametersUpdate();
    sendProjectsUpdate();
}

void VarnoltAudioProcessorEditor::applySelectedVersionId (const juce::String& versionId)
{
    processorRef.getStateTree().setProperty (selectedVersionId, versionId);
    processorRef.selectTrack ({});
    sendStatusUpdate();
    sendParametersUpdate();
    sendProjectsUpdate();
}

void VarnoltAudioProcessorEditor::applySelectedTrackId (const juce::String& trackId)
{
    processorRef.selectTrack (trackId);
    sendStatusUpdate();
    sendParametersUpdate();
    sendProjectsUpdate();
}

void VarnoltAudioProcessorEditor::startProjectsSync()
{
    processorRef.startProjectsSync();
}
