#pragma once

#include "events.h"
#include "contract/account.h"

#include <nlohmann/json.hpp>

#include <map>
#include <optional>
#include <memory>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <typeindex>
#include <vector>

// The payloads of the native events and the table that gives each payload type its event name.

// What a menu or the menu-bar icon asks the buddy-list window to do.
struct MenuAction {
    enum class Action { about, preferences, quit };
    Action action;
};

// A newer version is installed: restarting starts it.
struct UpdateReady {
    std::string version;
};

// To every window: the stream (re)connected, or a service event exactly as it was received.
struct MessengerSignal {
    static MessengerSignal connected() { return { false, nullptr }; }
    static MessengerSignal event(nlohmann::json event) { return { true, std::move(event) }; }

    bool is_event = false;
    nlohmann::json event_value; // the service's JSON, for an event signal
};

// To the window whose page started a download: the file it was saved as, or why it was not saved.
struct DownloadOutcome {
    std::string name;                // the file name it was (to be) saved under
    std::optional<std::string> path; // where it was saved; none when it failed
    std::string message;             // why it failed
};

// To the buddy list while a sign-in runs: what the user has to know or do beyond the browser.
struct SignInProgress {
    enum class Stage {
        open_yourself,  // no browser could be opened: `url` is the address to open, `reason` why
        keyring_asking, // the keyring is asking the user (to unlock it, or to make one) before it keeps the session
        not_remembered, // the session is kept for this run only: `reason` is the storage's failure
    };
    Stage stage;
    std::string url;
    std::string reason;
    std::string trouble; // not_remembered: "noKeyring", "locked" or "refused"
};

// The signal of a stream record's wire form: {"type":"connected"} or {"type":"event","event":…}.
MessengerSignal messenger_signal(nlohmann::ordered_json wire);

// The wire form of each payload, field names and tags as the contract gives them.
nlohmann::json event_payload(Account const& account);
nlohmann::json event_payload(MenuAction const& action);
nlohmann::json event_payload(UpdateReady const& ready);
nlohmann::json event_payload(MessengerSignal const& signal);
nlohmann::json event_payload(DownloadOutcome const& outcome);
nlohmann::json event_payload(SignInProgress const& progress);

// One event as start-up registers it: the payload type and the name it is emitted under.
struct EventRegistration {
    std::type_index payload;
    std::string name;
    std::string plugin; // empty: the name is emitted as registered
};

// The native events in the order start-up registers them; each name is its payload type's name
// in lower case with hyphens.
std::vector<EventRegistration> const& native_event_registrations();

// Payload type → event name, mounted once by setup and read by every typed emit.
class EventNameTable {
public:
    // Enters `registrations`; a name (or payload type) already present ends the process with
    // "Another event with name NAME is already registered!".
    void mount(std::vector<EventRegistration> const& registrations);
    // The name `payload` is emitted under; a type that was never mounted ends the process, naming it.
    std::string name_of(std::type_index payload, std::string_view type_name) const;

private:
    mutable std::shared_mutex m_mutex;
    std::map<std::type_index, EventRegistration> m_entries;
};

// Emits typed events to every window through the shell's event sink, each under the name the table
// gives its payload type: the one way native code emits. Safe from any thread.
class TypedEvents {
public:
    TypedEvents(std::shared_ptr<EventNameTable const> table, EventSink sink);

    template<typename Payload>
    void emit(Payload const& payload) const
    {
        m_sink(m_table->name_of(typeid(Payload), payload_type_name(payload)), event_payload(payload), std::nullopt);
    }

    // Emits to the window labelled `target` alone.
    template<typename Payload>
    void emit_to(std::string target, Payload const& payload) const
    {
        m_sink(m_table->name_of(typeid(Payload), payload_type_name(payload)), event_payload(payload), std::move(target));
    }

private:
    static std::string_view payload_type_name(Account const&) { return "Account"; }
    static std::string_view payload_type_name(MenuAction const&) { return "MenuAction"; }
    static std::string_view payload_type_name(UpdateReady const&) { return "UpdateReady"; }
    static std::string_view payload_type_name(MessengerSignal const&) { return "MessengerSignal"; }
    static std::string_view payload_type_name(DownloadOutcome const&) { return "DownloadOutcome"; }
    static std::string_view payload_type_name(SignInProgress const&) { return "SignInProgress"; }

    std::shared_ptr<EventNameTable const> m_table;
    EventSink m_sink;
};
