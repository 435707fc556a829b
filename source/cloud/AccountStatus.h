#pragma once

#include "core/state/Mode.h"

#include <nlohmann/json.hpp>

#include <string>

/** The sign-in keys of the status document ({"status": {...}}) and the user document, as plain
    functions: callers hold the document lock around them. */
namespace varnolt::AccountStatus
{
/** Whether the status key holds the boolean true (anything else counts as false). */
bool isTrue (const nlohmann::json& statusDocument, const char* key);
void set (nlohmann::json& statusDocument, const char* key, nlohmann::json value);
/** Replaces a key that the status document holds from its start without allocating (the key
    fits in a short string); does nothing when the key is missing. */
void replace (nlohmann::json& statusDocument, const std::string& key, nlohmann::json&& value) noexcept;

/** Signed out: the user document becomes {}, "logged" false and the three ids null. */
void resetUser (nlohmann::json& statusDocument, nlohmann::json& user);

/** What the service's answer to "/me" means. */
struct UserAnswer
{
    enum class Kind
    {
        signedIn, ///< 200 with a usable body
        unusable, ///< 200 whose body is not JSON, or whose body or "user" is not an object
        refused,  ///< 400 or 401: the token is refused for good
        failed    ///< no answer or any other code
    };

    Kind kind = Kind::failed;
    nlohmann::json body;
    /** The "user" member's "id" and "email" are both text. */
    bool hasAccount = false;
};

UserAnswer readUserAnswer (int statusCode, const std::string& body);

/** Writes the answer into the documents in one step: "internet", and on sign-in the user
    document, "logged" and (with an account) "userAccountId", "userId", "userEmail". */
void applyUserAnswer (nlohmann::json& statusDocument, nlohmann::json& user, const UserAnswer& answer);

/** Whether a held cloud selection belongs to an account other than the signed-in one. */
bool isFromAnotherAccount (const std::string& selectedAccountId, const nlohmann::json& statusDocument);

/** "userAccountId" when it is text, else empty text. */
std::string accountIdText (const nlohmann::json& statusDocument);

/** Whether the instance may switch modes now. */
bool canChangeMode (Mode treeMode, bool holdsPictures, const nlohmann::json& statusDocument);
} // namespace varnolt::AccountStatus
