/*
 * Reads and writes the sign-in keys kept under the "status" object of a status document, and the
 * user document. readUserAnswer turns the service's "/me" code and body into a UserAnswer, which
 * applyUserAnswer then writes: "internet" always, and on sign-in the user document, "logged" and
 * the account ids. The readers answer false or empty when "status" is missing or not an object,
 * while set creates it through operator[]. isFromAnotherAccount and canChangeMode combine these
 * reads into decisions about a held selection and mode switching.
 */
#include "cloud/AccountStatus.h"

#include "core/state/BoundedJson.h"

namespace varnolt::AccountStatus
{
bool isTrue (const nlohmann::json& statusDocument, const char* key)
{
    const auto status = statusDocument.find ("status");
    if (status == statusDocument.end() || ! status->is_object())
        return false;
    const auto value = status->find (key);
    return value != status->end() && *value == true;
}

void set (nlohmann::json& statusDocument, const char* key, nlohmann::json value)
{
    statusDocument["status"][key] = std::move (value);
}

void replace (nlohmann::json& statusDocument, const std::string& key, nlohmann::json&& value) noexcept
{
    const auto values = statusDocument.find ("status");
    if (values == statusDocument.end() || ! values->is_object())
        return;
    // Only an existing slot is overwritten; a missing key is never inserted.
    if (const auto slot = values->find (key); slot != values->end())
        *slot = std::move (value);
}

void resetUser (nlohmann::json& statusDocument, nlohmann::json& user)
{
    user = nlohmann::json::object();
    set (statusDocument, "logged", false);
    set (statusDocument, "userAccountId", nullptr);
    set (statusDocument, "userId", nullptr);
    set (statusDocument, "userEmail", nullptr);
}

UserAnswer readUserAnswer (int statusCode, const std::string& body)
{
    UserAnswer answer;
    if (statusCode == 400 || statusCode == 401)
    {
        answer.kind = UserAnswer::Kind::refused;
        return answer;
    }
    // Any other code, such as 500, stays failed and its body is never parsed.
    if (statusCode != 200)
        return answer;

    // From here every early return means the service answered 200 but the body cannot be used.
    answer.kind = UserAnswer::Kind::unusable;
    auto parsed = BoundedJson::parseOrDiscard (body);
    if (parsed.is_discarded() || ! parsed.is_object())
        return answer;

    const auto account = parsed.find ("user");
    // A "user" that is present but not an object, such as "user": 5, makes the whole answer
    // unusable, while an absent "user" still signs in with hasAccount false.
    if (account != parsed.end() && ! account->is_object())
        return answer;

    if (account != parsed.end())
    {
        const auto id = account->find ("id");
        const auto email = account->find ("email");
        answer.hasAccount = id != account->end() && id->is_string() && email != account->end() && email->is_string();
    }
    answer.kind = UserAnswer::Kind::signedIn;
    answer.body = std::move (parsed);
    return answer;
}

void applyUserAnswer (nlohmann::json& statusDocument, nlohmann::json& user, const UserAnswer& answer)
{
    // Refused and unusable answers still count as reaching the service; only failed sets
    // "internet" false.
    set (statusDocument, "internet", answer.kind != UserAnswer::Kind::failed);
    if (answer.kind != UserAnswer::Kind::signedIn)
        return;

    // The user document becomes the whole body, not only its "user" member.
    user = answer.body;
    set (statusDocument, "logged", true);
    if (! answer.hasAccount)
        return;

    // The at() calls cannot miss because hasAccount proved "user", "id" and "email" exist;
    // "account_id" is optional and becomes null when absent, whatever type it has otherwise.
    const auto& account = answer.body.at ("user");
    set (statusDocument, "userAccountId", account.value ("account_id", nlohmann::json()));
    set (statusDocument, "userId", account.at ("id"));
    set (statusDocument, "userEmail", account.at ("email"));
}

std::string accountIdText (const nlohmann::json& statusDocument)
{
    const auto status = statusDocument.find ("status");
    if (status == statusDocument.end() || ! status->is_object())
        return {};
    const auto id = status->find ("userAccountId");
    return id != status->end() && id->is_string() ? id->get<std::string>() : std::string();
}

bool isFromAnotherAccount (const std::string& selectedAccountId, const nlohmann::json& statusDocument)
{
    if (selectedAccountId.empty())
        return false;
    // A selection held while signed out counts as another account's. For example, selected "a1"
    // with userAccountId 7 gives accountIdText "" and so true.
    if (! isTrue (statusDocument, "logged"))
        return true;
    return selectedAccountId != accountIdText (statusDocument);
}

bool canChangeMode (Mode treeMode, bool holdsPictures, const nlohmann::json& statusDocument)
{
    // Local mode holding pictures never switches; otherwise a signed-in instance may switch, and a
    // signed-out one only when it holds no pictures.
    if (treeMode == Mode::local && holdsPictures)
        return false;
    if (isTrue (statusDocument, "fromAnotherAccount"))
        return false;
    return isTrue (statusDocument, "logged") || ! holdsPictures;
}
} // namespace varnolt::AccountStatus
