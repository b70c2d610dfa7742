#pragma once

#include <nlohmann/json.hpp>

#include <string>

// Whether this computer holds a session, and with which service.
struct Account {
    bool signed_in = false;
    std::string server; // the base URL's text without its trailing "/"

    bool operator==(Account const&) const = default;
};

// The account as the pages read it, in the sign-in commands' answers and the `account` event:
// {"signedIn": …, "server": …}.
nlohmann::json account_json(Account const& account);
