/*
 * Serialises an Account into the pages' signedIn and server JSON object.
 */
#include "contract/account.h"

nlohmann::json account_json(Account const& account)
{
    return { { "signedIn", account.signed_in }, { "server", account.server } };
}
