/*
 * Reply makes sure each page call gets exactly one answer, and Dispatcher decides whether a call
 * runs at all. Each answering method moves the sink out and empties the member before calling it.
 * A second answer then fails VERIFY, and the destructor answers only when nothing else did.
 * Dispatcher checks, in order, the window permission, the command's existence and that the args
 * are an object. Only then does it pass the args and the reply on to the handler.
 */
#include "shell/dispatcher.h"

#include "util/verify.h"

#include <cstdio>

Reply::Reply(Sink sink)
    : m_sink(std::move(sink))
{
}

Reply::~Reply()
{
    // Every call gets an answer, so no page promise hangs: a handler that dropped its reply is a bug.
    if (m_sink) {
        std::fprintf(stderr, "a command finished without answering\n");
        // A dropped reply is still rejected, so the page sees an error instead of waiting for
        // ever.
        m_sink(false, "the command did not answer");
    }
}

void Reply::resolve(nlohmann::json value)
{
    VERIFY(m_sink);
    auto sink = std::move(m_sink);
    // A moved-from std::function is not guaranteed to be empty, so the sink is cleared explicitly;
    // the destructor and the VERIFY checks depend on this.
    m_sink = nullptr;
    sink(true, std::move(value));
}

void Reply::reject(std::string text)
{
    VERIFY(m_sink);
    auto sink = std::move(m_sink);
    m_sink = nullptr;
    sink(false, std::move(text));
}

void Reply::reject_value(nlohmann::json value)
{
    VERIFY(m_sink);
    auto sink = std::move(m_sink);
    m_sink = nullptr;
    sink(false, std::move(value));
}

void Reply::withhold()
{
    VERIFY(m_sink);
    // The sink is dropped without being called, so the destructor stays silent and the page gets
    // no answer.
    m_sink = nullptr;
}

Dispatcher::Dispatcher(PermissionTable const& permissions)
    : m_permissions(permissions)
{
}

void Dispatcher::add(std::string name, Handler handler)
{
    auto [_, inserted] = m_handlers.emplace(std::move(name), std::move(handler));
    VERIFY(inserted);
}

void Dispatcher::dispatch(Caller const& caller, std::string const& command, nlohmann::json args, Reply reply) const
{
    // Permission is checked before existence, so a window that may not call an unknown name hears
    // "not allowed" instead of "not found".
    if (!m_permissions.allows(command, caller.label, caller.own_content))
        return reply.reject("Command " + command + " not allowed by ACL");
    auto handler = m_handlers.find(command);
    if (handler == m_handlers.end())
        return reply.reject("Command " + command + " not found");
    if (!args.is_object())
        return reply.reject("invalid args for command " + command + ": expected an object");
    handler->second(caller, std::move(args), std::move(reply));
}
