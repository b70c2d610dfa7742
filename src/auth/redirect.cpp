/*
 * Turns a browser's request head into a sign-in decision and that decision into the bytes sent
 * back. request_target takes the target from the first line, decide_redirect reads it through
 * parse_redirect_target and query_param, and redirect_answer chooses status and page.
 */
#include "auth/redirect.h"

#include "util/utf8.h"

std::optional<std::string> request_target(std::string_view head)
{
    auto text = utf8::repair(head);
    std::string_view line = text;
    // A head with no newline is read whole as the request line.
    auto line_end = line.find('\n');
    if (line_end != std::string_view::npos) {
        line = line.substr(0, line_end);
        if (line.ends_with('\r'))
            line.remove_suffix(1);
    }
    auto space = line.find(' ');
    if (space == std::string_view::npos || line.substr(0, space) != "GET")
        return std::nullopt;
    auto rest = line.substr(space + 1);
    // Example: "GET /cb?x HTTP/1.1" gives "/cb?x"; with no second space the target runs to the
    // line's end.
    return std::string(rest.substr(0, rest.find(' ')));
}

std::optional<RedirectOutcome> decide_redirect(std::string_view target, std::string_view expected_state, std::string_view expected_issuer)
{
    auto url = parse_redirect_target(target);
    if (!url || url->path != "/cb")
        return std::nullopt;
    // Only a redirect that carries this sign-in's state may end it; anything else is not ours.
    auto state = query_param(*url, "state");
    if (!state || *state != expected_state)
        return std::nullopt;
    auto issuer = query_param(*url, "iss");
    // A matching state with a missing or different iss ends the wait as elsewhere, and its code is
    // never taken.
    if (!issuer || *issuer != expected_issuer)
        return RedirectOutcome::elsewhere();
    // The error pair is checked before the code, so a redirect carrying both is a denial.
    if (auto error = query_param(*url, "error")) {
        auto description = query_param(*url, "error_description");
        return RedirectOutcome::denied(description ? std::move(*description) : std::move(*error));
    }
    auto code = query_param(*url, "code");
    if (!code || code->empty())
        return RedirectOutcome::denied("no code");
    return RedirectOutcome::code(std::move(*code));
}

RedirectAnswer redirect_answer(std::optional<RedirectOutcome> const& decision)
{
    // Denied and elsewhere both get 200 with the not-signed-in page.
    std::string_view status = "200 OK";
    std::string_view body = redirect_pages::not_signed_in;
    if (!decision) {
        status = "404 Not Found";
        body = redirect_pages::not_found;
    } else if (decision->kind == RedirectOutcome::Kind::code) {
        body = redirect_pages::signed_in;
    }
    std::string head = "HTTP/1.1 ";
    head += status;
    head += "\r\ncontent-type: text/html; charset=utf-8\r\ncontent-length: ";
    // The length counts the body's bytes, which are sent after this head.
    head += std::to_string(body.size());
    head += "\r\ncache-control: no-store\r\nconnection: close\r\n\r\n";
    return { std::move(head), body };
}
