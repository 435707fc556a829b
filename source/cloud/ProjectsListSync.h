#pragma once

#include "cloud/HttpRequest.h"

#include <nlohmann/json.hpp>

#include <functional>
#include <optional>
#include <string>

namespace varnolt
{
/** The network half of a projects sync: reads the project list and makes sure the selected
    project is in it, fetching that project alone when the list lacks it. Holds no lock and
    touches no shared state; the job stores and announces what it returns. */
struct ProjectsListSync
{
    struct Outcome
    {
        /** The list was refused or unanswered: nothing changes and nobody is told. */
        bool refused = false;
        /** The tree to adopt; none when the list answer could not be used. */
        std::optional<nlohmann::json> tree;
        /** The selection was empty or listed: store the tree at once and clear "selectedProjectNotFound". */
        bool selectionListed = false;
        /** "selectedProjectNotFound" becomes true: an answer could not be used as JSON. */
        bool answerUnusable = false;
        /** The missing project was fetched and added: the host must mark its project as changed. */
        bool addedMissingProject = false;
    };

    /** request: a copy of the shared template. readSelectedProjectId is asked after the list came. */
    static Outcome run (const HttpRequest& request, const std::function<std::string()>& readSelectedProjectId);

    /** Answers a GET of a path below the API base ("/projects", "/projects/<id>"). */
    using Get = std::function<HttpResponse (const std::string& apiPath)>;
    /** The same, with the answers that get gives: how the sync reads them, whoever sends them. */
    static Outcome run (const Get& get, const std::function<std::string()>& readSelectedProjectId);
};
} // namespace varnolt
