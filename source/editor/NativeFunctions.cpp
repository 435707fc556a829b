/*
 * Turns the page's calls into editor and processor actions. PageArguments reads each argument,
 * makeUnguardedNativeFunctions binds each name to its action, and makeNativeFunctions wraps every
 * one in guardNativeFunction. The guard notes the editor's count of unsent page events when a call
 * begins. It passes the function a reply that throws, while the call runs, if that count has
 * changed. Any exception then answers the page false once, pushes an error toast, and triggers a
 * full change so the page is sent its state again.
 */
#include "editor/NativeFunctions.h"

#include "core/state/ToastQueue.h"
#include "plugin/VarnoltAudioProcessor.h"
#include "editor/VarnoltAudioProcessorEditor.h"

#include <cmath>
#include <cstdint>
#include <exception>
#include <limits>

namespace varnolt
{
namespace PageArguments
{
juce::var value (const juce::Array<juce::var>& args, int index)
{
    // An index at or past the end gives a void var, which each reader below converts like any
    // other value.
    return index < args.size() ? args.getReference (index) : juce::var();
}

juce::String text (const juce::Array<juce::var>& args, int index) { return value (args, index).toString(); }
int integer (const juce::Array<juce::var>& args, int index)
{
    // Numbers beyond int are limited to its range rather than wrapped.
    const auto v = value (args, index);
    if (v.isInt64() || v.isDouble())
    {
        // Large values are limited and fractions cut toward zero: 3.0e10 gives the int maximum,
        // -2.7 gives -2, NaN gives 0.
        const auto d = (double) v;
        if (std::isnan (d))
            return 0;
        return (int) juce::jlimit ((double) std::numeric_limits<int>::min(), (double) std::numeric_limits<int>::max(), std::trunc (d));
    }
    // Ints, bools, strings and void take the variant's own int conversion.
    return (int) v;
}
double number (const juce::Array<juce::var>& args, int index) { return (double) value (args, index); }
bool boolean (const juce::Array<juce::var>& args, int index) { return (bool) value (args, index); }
} // namespace PageArguments

namespace
{
using Args = juce::Array<juce::var>;
using Completion = juce::WebBrowserComponent::NativeFunctionCompletion;
using NativeFunction = juce::WebBrowserComponent::NativeFunction;

/** Cuts toward zero and raises to the minimum; values beyond int stay in int. */
int sizeFromPage (double requested, int minimum)
{
    // NaN and both infinities give the minimum rather than reaching the cast.
    if (! std::isfinite (requested))
        return minimum;
    const auto limited = juce::jlimit ((double) std::numeric_limits<int>::min(), (double) std::numeric_limits<int>::max(), requested);
    // The cast cuts toward zero before the minimum applies: 450.7 with minimum 500 gives 500, and
    // 800.9 gives 800.
    return juce::jmax (minimum, (int) limited);
}

// Declared ahead so that makeNativeFunctions, defined before it, can call it.
NativeFunctionList makeUnguardedNativeFunctions (VarnoltAudioProcessorEditor& editor);

/** Runs an action and replies true. */
template <typename Action>
NativeFunction replyingTrue (Action action)
{
    // The reply comes only once the action returns; an action that throws leaves the reply to the
    // guard.
    return [action] (const Args& args, Completion complete) {
        action (args);
        complete (true);
    };
}

/** Runs a step of telling the page about a failure; when even that fails, there is nothing left
    to tell with. */
template <typename Step>
void attempt (Step&& step) noexcept
{
    // Everything is swallowed, so a failing step cannot leave the noexcept function.
    try
    {
        step();
    }
    catch (...)
    {
    }
}

/** A call during which the page missed one of its events: it must not be told that all went well. */
struct PageMissedAnEvent final : std::exception
{
    const char* what() const noexcept override { return "the page missed an event"; }
};
} // namespace

NativeFunction guardNativeFunction (NativeFunction function, VarnoltAudioProcessorEditor& editor)
{
    return [function = std::move (function), &editor] (const Args& args, Completion complete) {
        struct Call
        {
            std::uint64_t unsentBefore;
            bool running = true;
            bool answered = false;
            /** A reply during the call did not reach the page. */
            bool refused = false;
        };
        std::shared_ptr<Call> call;
        try
        {
            // Shared between the wrapper and its reply, because the function may keep the reply
            // and call it after the call has returned.
            call = std::make_shared<Call> (Call { editor.unsentPageEvents() });
            // The editor is only asked while the call runs; a later reply may outlive it.
            Completion once = [complete, call, &editor] (juce::var result) {
                // Only the first reply reaches the page; any later one does nothing.
                if (call->answered)
                    return;
                // Noted before anything may throw, and cleared only once the page has its answer.
                call->refused = call->running;
                // Only during the call: once running is false, a late reply goes straight to the
                // page whatever was lost meanwhile.
                if (call->running && editor.unsentPageEvents() != call->unsentBefore)
                    throw PageMissedAnEvent();
                complete (std::move (result));
                call->answered = true;
                call->refused = false;
            };
            function (args, std::move (once));
            call->running = false;
            // The function caught what its reply threw, but the page still has no answer, so the
            // guard throws and answers false itself.
            if (call->refused)
                throw PageMissedAnEvent();
        }
        catch (...)
        {
            // From here on a late reply skips the event check.
            if (call != nullptr)
                call->running = false;
            // Each step on its own, so that one that fails does not keep the page from the others.
            if (call == nullptr || ! call->answered)
                attempt ([&] {
                    complete (false);
                    if (call != nullptr)
                        call->answered = true;
                });
            auto& processor = editor.getProcessor();
            attempt ([&] {
                // The toast and its change notice share a step, since a notice without the pushed
                // toast has nothing to show.
                processor.pushToast (varnolt::ToastQueue::makeToast ("error", "An error occured"));
                processor.triggerChange ("toasts");
            });
            // The argument-free change asks for everything to be sent again, so the page stops
            // showing state from the failed call.
            attempt ([&] { processor.triggerChange(); });
        }
    };
}

NativeFunctionList makeNativeFunctions (VarnoltAudioProcessorEditor& editor)
{
    // Each function is replaced in place by its guarded form, so names and registration order stay
    // as built.
    auto functions = makeUnguardedNativeFunctions (editor);
    for (auto& entry : functions)
        entry.second = guardNativeFunction (std::move (entry.second), editor);
    return functions;
}

namespace
{
NativeFunctionList makeUnguardedNativeFunctions (VarnoltAudioProcessorEditor& editor)
{
    using namespace PageArguments;
    // Every lambda below holds the editor or the processor by reference, so they rely on both
    // staying alive while the page can call.
    auto& processor = editor.getProcessor();

    return {
        { "sendAppProperties", replyingTrue ([&editor] (const Args&) { editor.sendAppPropertiesUpdate(); }) },
        { "sendStatus", replyingTrue ([&editor] (const Args&) { editor.sendStatusUpdate(); }) },
        { "sendParameters", replyingTrue ([&editor] (const Args&) { editor.sendParametersUpdate(); }) },
        { "sendProjects", replyingTrue ([&editor] (const Args&) { editor.sendProjectsUpdate(); }) },
        { "syncProjects", replyingTrue ([&editor] (const Args&) { editor.startProjectsSync(); }) },
        { "sendLocalPictures", replyingTrue ([&editor] (const Args&) { editor.sendLocalPicturesUpdate(); }) },
        { "loginWithToken", replyingTrue ([&processor] (const Args& args) { processor.setUserToken (text (args, 0)); }) },
        { "logout", replyingTrue ([&processor] (const Args&) { processor.logout(); }) },
        { "toggleMode", replyingTrue ([&processor] (const Args& args) { processor.setMode (integer (args, 0)); }) },
        { "editAppProperty", replyingTrue ([&processor] (const Args& args) { processor.setAppProperty (text (args, 0), text (args, 1)); }) },
        { "resizeEditor", replyingTrue ([&editor] (const Args& args) {
              // The width is never below 600 and the height never below 500, whatever the page
              // asks for.
              editor.postRequestedSize (sizeFromPage (number (args, 0), 600), sizeFromPage (number (args, 1), 500));
          }) },
        { "setSelectedProjectId", replyingTrue ([&editor] (const Args& args) { editor.applySelectedProjectId (text (args, 0)); }) },
        { "setSelectedVersionId", replyingTrue ([&editor] (const Args& args) { editor.applySelectedVersionId (text (args, 0)); }) },
        { "setSelectedTrackId", replyingTrue ([&editor] (const Args& args) { editor.applySelectedTrackId (text (args, 0)); }) },
        // The edits wait for the service off the message thread and reply when their answer is in.
        { "createProject", [&editor, &processor] (const Args& args, Completion complete) {
             // replyLater takes over the reply; since it arrives after the call, the guard's event
             // check does not apply to it.
             processor.createProject (text (args, 0), editor.replyLater (std::move (complete)));
         } },
        { "createTrack", [&editor, &processor] (const Args& args, Completion complete) {
             processor.createTrack (text (args, 0), editor.replyLater (std::move (complete)));
         } },
        { "editPictureDescription", [&editor, &processor] (const Args& args, Completion complete) {
             // The edit's own result is dropped: the page always receives true once the service
             // has answered.
             processor.updateCloudPictureDescription (text (args, 0), text (args, 1), [reply = editor.replyLater (std::move (complete))] (bool) {
                 reply (true);
             });
         } },
        { "setLocalTrackTitle", replyingTrue ([&processor] (const Args& args) { processor.updateLocalTrackTitle (text (args, 0)); }) },
        { "editLocalDescription", replyingTrue ([&processor] (const Args& args) { processor.setPictureDescription (text (args, 0), text (args, 1)); }) },
        { "deleteLocalPicture", replyingTrue ([&processor] (const Args& args) { processor.deletePicture (text (args, 0)); }) },
        { "rotateLocalPicture", replyingTrue ([&processor] (const Args& args) { processor.rotatePicture (text (args, 0), boolean (args, 1)); }) },
        { "moveLocalPictureToPosition", replyingTrue ([&processor] (const Args& args) { processor.movePicture (text (args, 0), integer (args, 1)); }) },
        { "addLocalPicture", [&processor] (const Args& args, Completion complete) {
             // The page receives whatever addPictureFromPage returns, not a fixed true.
             complete (processor.addPictureFromPage (text (args, 0), text (args, 1)));
         } },
        { "onlineLocalPictureReceived", replyingTrue ([&processor] (const Args& args) { processor.addLocalPictureFromWebsocket (value (args, 0)); }) },
        { "downloadPicture", replyingTrue ([&processor] (const Args& args) { processor.downloadPicture (text (args, 0)); }) },
        { "openInFullscreen", replyingTrue ([&editor] (const Args& args) { editor.openPictureInFullscreen (text (args, 0)); }) },
        { "closeFullscreen", replyingTrue ([&editor] (const Args&) { editor.closeFullscreenWindow(); }) },
        { "openToExternal", replyingTrue ([&editor] (const Args& args) { editor.launchExternalUrl (text (args, 0)); }) },
    };
}
} // namespace
} // namespace varnolt
