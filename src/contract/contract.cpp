/*
 * Builds the application's contract once, on first use, and answers lookups into it. The Type
 * factories make the wire types the rows are written in; list and nullable keep their inner type
 * behind a shared pointer, so types nest to any depth. find_command and find_type scan the static
 * contract and hand out pointers into it, which stay valid for the program's life because the
 * contract is never rebuilt. event_registration_order keeps its own fixed list of event names, and
 * camel_case and kebab_case convert names between the spellings the native side and the pages use.
 */
#include "contract/contract.h"

#include <cctype>

namespace contract {

// Scalar kinds carry no name and no inner type; only named uses the name and only list and
// nullable use the inner pointer.
Type string() { return { Kind::string, {}, nullptr }; }
Type boolean() { return { Kind::boolean, {}, nullptr }; }
Type u16() { return { Kind::u16, {}, nullptr }; }
Type u32() { return { Kind::u32, {}, nullptr }; }
Type f64() { return { Kind::f64, {}, nullptr }; }
Type json_value() { return { Kind::json_value, {}, nullptr }; }
Type nothing() { return { Kind::nothing, {}, nullptr }; }
// The inner Type is moved into a shared pointer to const, so copies of the outer Type share one
// inner value instead of copying the chain, e.g. nullable(json_value()) for the api body.
Type list_of(Type inner) { return { Kind::list, {}, std::make_shared<Type const>(std::move(inner)) }; }
Type nullable(Type inner) { return { Kind::nullable, {}, std::make_shared<Type const>(std::move(inner)) }; }
// Only the view is kept, so the text must outlive the Type; every row here passes a string
// literal.
Type named(std::string_view name) { return { Kind::named, name, nullptr }; }

namespace {

// Each command row reads: name, arguments, the type a successful call answers, Answer, Run, doc
// text. Each argument is a triple of the native lower_snake_case name, the camelCase key in the
// call's JSON and its type, so "content_type" is read from the key "contentType". An empty doc
// string means the command has no doc text.
Contract build()
{
    // Filled by value and returned, so the static in app_contract is the only copy that callers
    // ever see.
    Contract c;
    using enum Answer;
    using enum Run;

    // The order of the definitions is the order of the pages' wrappers.
    c.commands = {
        { "account", {}, named("Account"), plain, immediate, "" },
        { "sign_in", {}, named("Account"), result, spawned,
            "Sign this computer in through vorn in the system browser; resolves once it's done." },
        { "cancel_sign_in", {}, nothing(), plain, immediate, "" },
        { "check_service", {}, nothing(), result, spawned,
            "Whether vorn answers at all (any answer counts): the sign-in screen says so when it doesn't." },
        { "sign_out", {}, named("Account"), result, spawned,
            "End this computer's session at vorn and forget it here." },
        { "api",
            { { "method", "method", string() }, { "path", "path", string() }, { "body", "body", nullable(json_value()) } },
            named("ApiResponse"), result, spawned,
            "A Messenger request (`/api/messenger` + `path`) with this computer's session." },
        { "upload",
            { { "path", "path", string() }, { "content_type", "contentType", string() }, { "base64", "base64", string() } },
            named("ApiResponse"), result, spawned,
            "A picture's bytes (base64) up to a Messenger path." },
        { "cache_read", {}, nullable(string()), plain, queued,
            "The Messenger's cached document (`CachedMessenger` as JSON), if this computer kept one." },
        { "cache_write", { { "json", "json", string() } }, nothing(), result, queued, "" },
        { "cache_clear", {}, nothing(), plain, queued, "" },
        { "outbox_write", { { "peer", "peer", string() }, { "json", "json", string() } }, nothing(), result, queued,
            "A chat window's queued sends (`CachedSend[]` as JSON; empty clears it)." },
        { "outbox_read", { { "peer", "peer", string() } }, nullable(string()), plain, queued,
            "A chat window's queued sends as its file holds them (left on disk), read before the window writes its own." },
        { "outbox_list", {}, list_of(string()), plain, queued,
            "Every chat window's queued sends, for the buddy list to send; they stay stored until given to `outbox_release`." },
        { "outbox_release", { { "json", "json", list_of(string()) } }, nothing(), result, queued,
            "The queues the buddy list has stored in its own document since `outbox_list`: each one still as listed goes." },
        { "notify", { { "id", "id", string() }, { "title", "title", string() }, { "body", "body", string() } },
            nothing(), plain, immediate,
            "A message or BUZZ arrived: a system notification, once per id, if no window is in front." },
        { "set_unread", { { "chats", "chats", u32() } }, nothing(), plain, immediate,
            "The Dock badge: how many chats have unread messages." },
        { "shake", {}, nothing(), plain, spawned,
            "BUZZ!!! The calling chat window shakes, and the Dock icon bounces if the app is behind." },
        { "surface_chat", { { "label", "label", string() } }, nothing(), plain, immediate,
            "A message came in: the buddy list brings that chat's window up, unfocused. Chat windows only." },
        { "idle_seconds", {}, f64(), plain, immediate,
            "Seconds since the last input anywhere on this computer." },
        { "exit_app", {}, nothing(), plain, immediate,
            "The buddy list saved what it had to: the app exits." },
        { "restart_app", {}, nothing(), plain, immediate,
            "The buddy list saved: restart into the update that was installed." },
        { "hold_quit", {}, boolean(), plain, immediate,
            "The user's quit waits while the buddy list asks whether to quit: false when there is none to hold (the system's quit cannot wait)." },
        { "cancel_quit", {}, nothing(), plain, immediate,
            "The user chose not to quit: the quit ends and the app runs on." },
        { "lead_ready", {}, nothing(), plain, immediate,
            "The buddy list has taken the other windows' queues over since it started: after a reload of every page, theirs load now." },
        { "open_link", { { "url", "url", string() } }, nothing(), result, immediate,
            "A link from a chat or a dialog, in the system browser: web links only." },
        { "export_history", {}, named("SavedFile"), result, spawned,
            "The chat history from vorn, saved into the download folder; answers the file it was saved as." },
    };

    // Each type row reads: name, doc, fields, tag field, variants. A row with an empty tag field
    // is a record and uses only its fields; a row with a tag field ("kind", "action", "outcome",
    // "stage", "type") is a union, and is_union tells the two apart by that field alone. Each
    // variant gives the tag value, its doc and the fields that come beside the tag, so AppError's
    // network variant is an object with "kind": "network" and a "message" string.
    c.types = {
        { "Account", "Whether this computer is signed in to vorn, and which vorn.",
            { { "signedIn", boolean() }, { "server", string() } }, {}, {} },
        { "ApiResponse",
            "What a Messenger request answered: the HTTP status and the body; the pages' transport turns it into the API's result.",
            { { "status", u16() }, { "data", json_value() } }, {}, {} },
        { "AppError", "What a failing command answers.", {}, "kind",
            {
                { "network", "vorn couldn't be reached (offline, DNS, TLS, a timeout): worth retrying.", { { "message", string() } } },
                { "unauthorized", "No session on this computer, or vorn ended it: the app shows \"Sign in with vorn\".", {} },
                { "signIn", "The sign-in in the browser didn't finish (denied, cancelled, timed out, refused).", { { "message", string() } } },
                { "refused", "A request the app may not make (a path outside Messenger, a bad method).", { { "message", string() } } },
                { "os", "The keychain or the system browser failed.", { { "message", string() } } },
            } },
        { "MenuAction", "What a menu or the menu-bar icon asks the buddy-list window to do (it owns the dialogs).", {}, "action",
            {
                { "about", "", {} },
                { "preferences", "", {} },
                { "quit", "Save what the cache hasn't written yet, then call `exit_app`.", {} },
            } },
        { "UpdateReady", "A newer version is installed: restarting starts it.", { { "version", string() } }, {}, {} },
        { "SavedFile", "A file saved into the download folder: its name and where it is.",
            { { "name", string() }, { "path", string() } }, {}, {} },
        { "DownloadOutcome", "To the window whose page started a download: the file it was saved as, or why it was not saved.", {}, "outcome",
            {
                { "saved", "", { { "name", string() }, { "path", string() } } },
                { "failed", "", { { "name", string() }, { "message", string() } } },
            } },
        { "SignInProgress", "To the buddy list while a sign-in runs: what to tell the user beyond \"in your browser\".", {}, "stage",
            {
                { "openYourself", "No browser could be opened: the user opens `url` in a browser on this computer.",
                    { { "url", string() }, { "reason", string() } } },
                { "keyringAsking", "The keyring is asking the user something before it keeps the session.", {} },
                { "notRemembered", "Signed in for this run only: the keyring didn't keep the session (`trouble`: noKeyring, locked or refused).",
                    { { "trouble", string() }, { "reason", string() } } },
            } },
        { "MessengerSignal", "To every window: the stream (re)connected, or a Messenger event (the server's JSON as is).", {}, "type",
            {
                { "connected", "", {} },
                { "event", "", { { "event", json_value() } } },
            } },
    };

    // Each event pairs the name pages listen to with the name of its payload's type; all six
    // payloads name a row of the types list above.
    c.events = {
        { "account", "Account" },
        { "menu-action", "MenuAction" },
        { "messenger-signal", "MessengerSignal" },
        { "update-ready", "UpdateReady" },
        { "download-outcome", "DownloadOutcome" },
        { "sign-in-progress", "SignInProgress" },
    };
    return c;
}

} // namespace

Contract const& app_contract()
{
    // A function-local static is initialised once, even when several threads call at the same
    // time; every later call returns that same object.
    static Contract const contract = build();
    return contract;
}

Command const* find_command(std::string_view name)
{
    // Compares exact bytes in definition order and returns the first match; an unknown name gives
    // null rather than failing, so callers must check.
    for (auto const& command : app_contract().commands) {
        if (command.name == name)
            return &command;
    }
    return nullptr;
}

TypeDefinition const* find_type(std::string_view name)
{
    // Same linear lookup over the types; callers resolving a named Type use this and must handle
    // null.
    for (auto const& type : app_contract().types) {
        if (type.name == name)
            return &type;
    }
    return nullptr;
}

std::vector<std::string> const& event_registration_order()
{
    // The same six names as the contract's events, but in start-up's order with messenger-signal
    // first; the native registrations list uses this order too.
    static std::vector<std::string> const names { "messenger-signal", "account", "menu-action", "update-ready", "download-outcome", "sign-in-progress" };
    return names;
}

// Each underscore is dropped and the next character is upper-cased, e.g. "content_type" gives
// "contentType". The flag stays set across repeated underscores, so "a__b" gives "aB", a leading
// underscore upper-cases the first letter, and a trailing one simply vanishes.
std::string camel_case(std::string_view snake)
{
    std::string out;
    bool upper = false;
    for (char c : snake) {
        if (c == '_') {
            upper = true;
            continue;
        }
        // The cast to unsigned char keeps toupper defined for bytes above 127; characters that
        // have no upper-case form pass through unchanged.
        out += upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c;
        upper = false;
    }
    return out;
}

// Each upper-case letter is lower-cased and preceded by '-' unless nothing has been written yet,
// e.g. "SignInProgress" gives "sign-in-progress". Consecutive capitals each get their own hyphen,
// so "ApiURL" gives "api-u-r-l"; digits and lower-case letters are copied as they are.
std::string kebab_case(std::string_view pascal)
{
    std::string out;
    for (char c : pascal) {
        if (std::isupper(static_cast<unsigned char>(c))) {
            if (!out.empty())
                out += '-';
            out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        } else {
            out += c;
        }
    }
    return out;
}

} // namespace contract
