/*
 * Turns native event payloads into the JSON the pages read, and maps each payload's C++ type to
 * the event name it is sent under. messenger_signal reads a stream message into a MessengerSignal,
 * and the event_payload overloads write each payload with the tags and keys the contract's unions
 * define. native_event_registrations pairs the six payload types with their names.
 * EventNameTable::mount stores those pairs and name_of looks them up, each under the table's
 * mutex, aborting on a clash or an unknown type.
 */
#include "contract/event_table.h"

#include "util/verify.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>

using json = nlohmann::json;

// Anything but an object whose "type" is exactly "event" and which also has an "event" key counts
// as a reconnection; e.g. {"type":"event"} alone, or a bare string, gives connected.
MessengerSignal messenger_signal(nlohmann::ordered_json wire)
{
    if (!wire.is_object())
        return MessengerSignal::connected();
    auto type = wire.find("type");
    auto event = wire.find("event");
    if (type == wire.end() || *type != "event" || event == wire.end())
        return MessengerSignal::connected();
    // The event value is moved out of the ordered object and converted to a plain json, passed on
    // without being looked at.
    return MessengerSignal::event(json(std::move(*event)));
}

json event_payload(Account const& account)
{
    return account_json(account);
}

json event_payload(MenuAction const& action)
{
    // Every enumerator returns inside the switch, so only a value outside the enumeration reaches
    // the line after it.
    switch (action.action) {
    case MenuAction::Action::about:
        return { { "action", "about" } };
    case MenuAction::Action::preferences:
        return { { "action", "preferences" } };
    case MenuAction::Action::quit:
        return { { "action", "quit" } };
    }
    VERIFY_NOT_REACHED();
}

json event_payload(UpdateReady const& ready)
{
    return { { "version", ready.version } };
}

json event_payload(MessengerSignal const& signal)
{
    if (!signal.is_event)
        return { { "type", "connected" } };
    return { { "type", "event" }, { "event", signal.event_value } };
}

json event_payload(DownloadOutcome const& outcome)
{
    // A set path is what marks a save; without one the payload is a failure carrying the message,
    // and both carry the file's name.
    if (outcome.path)
        return { { "outcome", "saved" }, { "name", outcome.name }, { "path", *outcome.path } };
    return { { "outcome", "failed" }, { "name", outcome.name }, { "message", outcome.message } };
}

json event_payload(SignInProgress const& progress)
{
    // The tags and keys match the contract's SignInProgress variants; keyringAsking carries no
    // fields.
    switch (progress.stage) {
    case SignInProgress::Stage::open_yourself:
        return { { "stage", "openYourself" }, { "url", progress.url }, { "reason", progress.reason } };
    case SignInProgress::Stage::keyring_asking:
        return { { "stage", "keyringAsking" } };
    case SignInProgress::Stage::not_remembered:
        return { { "stage", "notRemembered" }, { "trouble", progress.trouble }, { "reason", progress.reason } };
    }
    VERIFY_NOT_REACHED();
}

std::vector<EventRegistration> const& native_event_registrations()
{
    // An empty plugin string makes name_of answer the bare event name.
    static std::vector<EventRegistration> const registrations {
        { typeid(MessengerSignal), "messenger-signal", "" },
        { typeid(Account), "account", "" },
        { typeid(MenuAction), "menu-action", "" },
        { typeid(UpdateReady), "update-ready", "" },
        { typeid(DownloadOutcome), "download-outcome", "" },
        { typeid(SignInProgress), "sign-in-progress", "" },
    };
    return registrations;
}

void EventNameTable::mount(std::vector<EventRegistration> const& registrations)
{
    // Exclusive lock: a mount runs alone, and no name_of runs while it is writing.
    std::unique_lock lock(m_mutex);
    for (auto const& registration : registrations) {
        // A registration clashes when its payload type is already mapped or its name is already
        // used by any entry, so mounting the same list twice aborts at its first row.
        bool taken = m_entries.contains(registration.payload);
        for (auto const& [_, entry] : m_entries)
            taken = taken || entry.name == registration.name;
        if (taken) {
            std::fprintf(stderr, "Another event with name %s is already registered!\n", registration.name.c_str());
            std::abort();
        }
        m_entries.emplace(registration.payload, registration);
    }
}

std::string EventNameTable::name_of(std::type_index payload, std::string_view type_name) const
{
    // A shared lock lets lookups from several threads run together, blocked only by a mount.
    std::shared_lock lock(m_mutex);
    auto found = m_entries.find(payload);
    if (found == m_entries.end()) {
        std::fprintf(stderr, "no event is registered for the payload type %.*s\n", static_cast<int>(type_name.size()), type_name.data());
        std::abort();
    }
    // Registrations with a plugin are qualified: plugin "x" with name "y" answers "plugin:x::y".
    if (found->second.plugin.empty())
        return found->second.name;
    return "plugin:" + found->second.plugin + "::" + found->second.name;
}

TypedEvents::TypedEvents(std::shared_ptr<EventNameTable const> table, EventSink sink)
    : m_table(std::move(table))
    , m_sink(std::move(sink))
{
    // A TypedEvents needs both a table and a sink: each is checked here once, in the constructor.
    VERIFY(m_table);
    VERIFY(m_sink);
}
