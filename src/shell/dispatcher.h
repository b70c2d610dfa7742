#pragma once

#include "shell/context.h"

#include <nlohmann/json.hpp>

#include <functional>
#include <map>
#include <memory>
#include <string>

// Who is calling: taken from the window the bridge belongs to, never from the message.
struct Caller {
    std::string label;
    bool own_content = false; // the page is served from the application's own origin
};

// Answers one call exactly once; an answer that is never given is a bug the destructor reports.
class Reply {
public:
    using Sink = std::function<void(bool ok, nlohmann::json value)>;
    explicit Reply(Sink sink);
    Reply(Reply&&) noexcept = default;
    Reply& operator=(Reply&&) noexcept = default;
    Reply(Reply const&) = delete;
    ~Reply();

    void resolve(nlohmann::json value = nullptr);
    // Rejects with the shell's own text (not an application error).
    void reject(std::string text);
    // Rejects with a value the page receives as it is: a command's {kind, message} error object.
    void reject_value(nlohmann::json value);
    // Leaves the call unanswered on purpose: the process ends, and the calling page with it.
    void withhold();

private:
    Sink m_sink;
};

// The one table of commands pages can call, checked against the window permissions before each call.
class Dispatcher {
public:
    // `args` is the handler's own, so that it may move a large string out of it.
    using Handler = std::function<void(Caller const&, nlohmann::json args, Reply reply)>;

    explicit Dispatcher(PermissionTable const& permissions);

    // Adds a command; a name added twice is a broken build and aborts.
    void add(std::string name, Handler handler);
    bool has(std::string const& name) const { return m_handlers.contains(name); }

    // Checks and runs one call; the reply is always answered (refusals reject).
    void dispatch(Caller const& caller, std::string const& command, nlohmann::json args, Reply reply) const;

private:
    PermissionTable const& m_permissions;
    std::map<std::string, Handler, std::less<>> m_handlers;
};
