#pragma once

#include "cloud/HttpRequest.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace varnolt
{
/** The cloud selection of the instance, as the state tree holds it. */
struct CloudSelection
{
    std::string projectId;
    std::string versionId;
    std::string trackId;

    bool operator== (const CloudSelection& other) const
    {
        return projectId == other.projectId && versionId == other.versionId && trackId == other.trackId;
    }
};

/** One change that the plug-in makes on the service (a new project, a new track, a picture
    description) and how its answer is applied to the local projects document. */
struct CloudEdit
{
    juce::String verb;
    /** Below the API base. */
    std::string path;
    /** Body members in the order they are sent. */
    std::vector<std::pair<juce::String, juce::var>> body;
    /** The patch path below "/projects/" for the id that the service answered with. */
    std::function<std::string (const std::string& id)> patchPath;
    std::string successToast;
    std::string debugPrefix;
    /** The text argument is not empty and every selected id the edit needs is there. */
    bool hasInput = false;

    static CloudEdit updateDescription (const CloudSelection& selection, const std::string& pictureId,
                                        const std::string& description);
    static CloudEdit createTrack (const CloudSelection& selection, const std::string& title);
    static CloudEdit createProject (const std::string& title);

    /** The guards: signed in, no selection of another account, and the edit's input present. */
    bool isAllowed (const nlohmann::json& statusDocument) const;

    /** How long an edit's request may run from its start before it counts as unanswered. An edit
        holds the one job thread, and the edits asked after it, while it waits; a service that sends
        a byte now and then never trips the transfer's no-progress limit. */
    static constexpr std::chrono::milliseconds defaultTimeLimit { 60000 };

    /** What sending the edit brought back. */
    struct Answer
    {
        /** 0 when no answer came. */
        int statusCode = 0;
        std::string body;
        /** The text of an error raised while the request was built, when one was. */
        std::optional<std::string> error;
    };

    /** Sends the edit from a copy of the request template on the calling thread, without a lock.
        A request still unanswered timeLimit after it began, or whose pool job is told to stop,
        counts as no answer. Throws nothing. */
    Answer send (HttpRequest requestTemplate, std::chrono::milliseconds timeLimit = defaultTimeLimit) const;

    /** What the processor lends an edit while its answer is applied. */
    struct Hooks
    {
        /** Applies the patch to the projects document under the document lock; throws on failure. */
        std::function<void (const nlohmann::json& patch)> applyPatch;
        std::function<void (nlohmann::json toast)> pushToast;
        /** Selects what was created (a new track or project); empty for a description. */
        std::function<void (const std::string& id)> selectCreated;
    };

    /** Applies what send() brought back to the document through the hooks. True only when the
        service created the object (201), the document took it and the selection followed. Errors
        become the error toast and a debug line; nothing is thrown. The caller checks the guards
        first and tells the page afterwards. */
    bool applyAnswer (const Answer& answer, const Hooks& hooks) const;

private:
    /** The debug line and the error toast for what went wrong; false. */
    bool fail (const char* what, const Hooks& hooks) const;
};
} // namespace varnolt
