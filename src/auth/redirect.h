#pragma once

#include <optional>
#include <string>
#include <string_view>

// What the browser's redirect brought back to the sign-in.
struct RedirectOutcome {
    enum class Kind { code, denied, elsewhere };

    Kind kind;
    std::string text; // the authorisation code, or the denial's message; empty for elsewhere

    static RedirectOutcome code(std::string value) { return { Kind::code, std::move(value) }; }
    static RedirectOutcome denied(std::string message) { return { Kind::denied, std::move(message) }; }
    static RedirectOutcome elsewhere() { return { Kind::elsewhere, {} }; }

    bool operator==(RedirectOutcome const&) const = default;
};

// The pages the browser is shown, byte for byte.
namespace redirect_pages {
inline constexpr std::string_view signed_in
    = "<!doctype html><meta charset=utf-8><title>Vorn Messenger</title>"
      "<body style=\"font:16px system-ui;margin:20vh auto;max-width:28em;text-align:center\">"
      "<h1 style=\"color:#5b2bb5\">You're signed in</h1><p>Go back to Vorn Messenger. You can close this tab.</p>";
inline constexpr std::string_view not_signed_in
    = "<!doctype html><meta charset=utf-8><title>Vorn Messenger</title>"
      "<body style=\"font:16px system-ui;margin:20vh auto;max-width:28em;text-align:center\">"
      "<h1>Not signed in</h1><p>Nothing was shared. You can close this tab and try again from Vorn Messenger.</p>";
inline constexpr std::string_view not_found = "Not found";
}

// The path and query of a request target, read the way a browser reads a URL on 127.0.0.1.
struct RedirectTarget {
    std::string path;                 // dot segments resolved, percent-escapes kept
    std::optional<std::string> query; // the text after "?", none without one
};

// The request target of a complete request head, or none when the method is not exactly GET
// or the request line has no space. Invalid UTF-8 in the head reads as U+FFFD.
std::optional<std::string> request_target(std::string_view head);

// Parses "http://127.0.0.1" followed by `target` as a URL; none when it is not one.
std::optional<RedirectTarget> parse_redirect_target(std::string_view target);

// The decoded value of the first form-encoded query pair named `name`, or none.
std::optional<std::string> query_param(RedirectTarget const& target, std::string_view name);

// Decides a request target: the outcome of a redirect to "/cb" with the expected state, or
// none ("not found") for every other request, which leaves the sign-in waiting.
std::optional<RedirectOutcome> decide_redirect(std::string_view target, std::string_view expected_state, std::string_view expected_issuer);

// The answer the browser gets, as the head and the body that follows it.
struct RedirectAnswer {
    std::string head;
    std::string_view body;
};

// The answer for a decision: 200 with the signed-in or not-signed-in page, or 404 "Not found".
RedirectAnswer redirect_answer(std::optional<RedirectOutcome> const& decision);
