// The command and event contract: its commands and their texts, the payloads on the wire, and the
// event-name table that typed emits go through.

#include "contract/contract.h"
#include "contract/event_table.h"
#include "error.h"
#include "lib.h"

#include <gtest/gtest.h>

#include <mutex>
#include <set>

using json = nlohmann::json;

TEST(ContractTest, CommandsInTheirOrderWithTheirAnswers)
{
    std::vector<std::string> names, result_typed, queued, spawned, documented;
    for (auto const& command : contract::app_contract().commands) {
        names.emplace_back(command.name);
        if (command.answer == contract::Answer::result)
            result_typed.emplace_back(command.name);
        if (command.run == contract::Run::queued)
            queued.emplace_back(command.name);
        if (command.run == contract::Run::spawned)
            spawned.emplace_back(command.name);
        if (!command.doc.empty())
            documented.emplace_back(command.name);
    }
    EXPECT_EQ(names, (std::vector<std::string> { "account", "sign_in", "cancel_sign_in", "check_service", "sign_out", "api", "upload", "cache_read",
                         "cache_write", "cache_clear", "outbox_write", "outbox_read", "outbox_list", "outbox_release", "notify", "set_unread", "shake", "surface_chat",
                         "idle_seconds", "exit_app", "restart_app", "hold_quit", "cancel_quit", "lead_ready", "open_link", "export_history" }));
    EXPECT_EQ(result_typed,
        (std::vector<std::string> { "sign_in", "check_service", "sign_out", "api", "upload", "cache_write", "outbox_write", "outbox_release", "open_link", "export_history" }));
    EXPECT_EQ(queued, (std::vector<std::string> { "cache_read", "cache_write", "cache_clear", "outbox_write", "outbox_read", "outbox_list", "outbox_release" }));
    EXPECT_EQ(spawned, (std::vector<std::string> { "sign_in", "check_service", "sign_out", "api", "upload", "shake", "export_history" }));
    EXPECT_EQ(documented.size(), 22u);
    for (char const* silent : { "account", "cancel_sign_in", "cache_write", "cache_clear" })
        EXPECT_TRUE(contract::find_command(silent)->doc.empty()) << silent;

    // Keys are the camelCase of the native names; only content_type differs from its name on the wire.
    for (auto const& command : contract::app_contract().commands) {
        for (auto const& argument : command.arguments)
            EXPECT_EQ(argument.key, contract::camel_case(argument.name)) << command.name;
    }
    EXPECT_EQ(contract::find_command("upload")->arguments[1].key, "contentType");
    EXPECT_EQ(contract::find_command("set_unread")->arguments[0].type.kind, contract::Kind::u32);
    EXPECT_EQ(contract::find_command("Account"), nullptr);
}

TEST(ContractTest, AppErrorKindsAreTheErrorTypes)
{
    auto const* error = contract::find_type("AppError");
    ASSERT_NE(error, nullptr);
    ASSERT_EQ(error->variants.size(), 5u);
    for (std::uint8_t tag = 0; tag < 5; ++tag) {
        auto const& variant = error->variants[tag];
        auto kind = static_cast<ErrorKind>(tag);
        EXPECT_EQ(variant.tag, error_kind_name(kind));
        EXPECT_FALSE(variant.doc.empty());
        EXPECT_EQ(variant.fields.empty(), kind == ErrorKind::unauthorized) << variant.tag;
        json wire = json(serialize_app_error({ kind, "text" }));
        EXPECT_EQ(wire.size(), 1 + variant.fields.size()) << wire;
    }
}

TEST(ContractTest, EventNamesFollowTheirPayloadTypes)
{
    std::set<std::string> events;
    for (auto const& event : contract::app_contract().events) {
        EXPECT_EQ(event.name, contract::kebab_case(event.payload));
        EXPECT_NE(contract::find_type(event.payload), nullptr) << event.payload;
        events.emplace(event.name);
    }
    EXPECT_EQ(events, (std::set<std::string> { "account", "menu-action", "messenger-signal", "update-ready", "download-outcome", "sign-in-progress" }));

    std::vector<std::string> registered;
    for (auto const& registration : native_event_registrations())
        registered.push_back(registration.name);
    EXPECT_EQ(registered, contract::event_registration_order());
    EXPECT_EQ(std::set<std::string>(registered.begin(), registered.end()), events);
    // The run sequence registers the same names, in the same order.
    EXPECT_EQ(native_event_names(), contract::event_registration_order());
}

TEST(EventPayloadTest, WireForms)
{
    struct Row {
        json payload;
        json wire;
    };
    json odd_event = json::parse(R"([1, {"nested": [null, "x"]}, "y"])");
    Row const rows[] = {
        { event_payload(MenuAction { MenuAction::Action::quit }), { { "action", "quit" } } },
        { event_payload(MenuAction { MenuAction::Action::about }), { { "action", "about" } } },
        { event_payload(MenuAction { MenuAction::Action::preferences }), { { "action", "preferences" } } },
        { event_payload(MessengerSignal::connected()), { { "type", "connected" } } },
        { event_payload(MessengerSignal::event(odd_event)), { { "type", "event" }, { "event", odd_event } } },
        { event_payload(MessengerSignal::event(nullptr)), { { "type", "event" }, { "event", nullptr } } },
        { event_payload(UpdateReady { "1.2.3" }), { { "version", "1.2.3" } } },
        { event_payload(Account { true, "https://vorn.example" }), { { "signedIn", true }, { "server", "https://vorn.example" } } },
        { event_payload(DownloadOutcome { "a (2).png", "/home/ann/Downloads/a (2).png", "" }),
            { { "outcome", "saved" }, { "name", "a (2).png" }, { "path", "/home/ann/Downloads/a (2).png" } } },
        { event_payload(DownloadOutcome { "a.png", std::nullopt, "Network error" }),
            { { "outcome", "failed" }, { "name", "a.png" }, { "message", "Network error" } } },
        { event_payload(SignInProgress { SignInProgress::Stage::open_yourself, "https://vorn.example/oauth/authorize?x=1", "no browser", "" }),
            { { "stage", "openYourself" }, { "url", "https://vorn.example/oauth/authorize?x=1" }, { "reason", "no browser" } } },
        { event_payload(SignInProgress { SignInProgress::Stage::keyring_asking, "", "", "" }), { { "stage", "keyringAsking" } } },
        { event_payload(SignInProgress { SignInProgress::Stage::not_remembered, "", "locked", "locked" }),
            { { "stage", "notRemembered" }, { "trouble", "locked" }, { "reason", "locked" } } },
    };
    for (auto const& row : rows) {
        SCOPED_TRACE(row.wire.dump());
        EXPECT_EQ(row.payload, row.wire);
    }
}

namespace {

struct Emitted {
    std::mutex mutex;
    struct Event {
        std::string name;
        json payload;
        std::optional<std::string> target;
    };
    std::vector<Event> events;
};

EventSink recording(Emitted& into)
{
    return [&into](std::string name, json payload, std::optional<std::string> target) {
        std::lock_guard lock(into.mutex);
        into.events.push_back({ std::move(name), std::move(payload), std::move(target) });
    };
}

} // namespace

TEST(EventNameTableTest, TypedEmitLooksUpTheRegisteredName)
{
    auto table = std::make_shared<EventNameTable>();
    table->mount(native_event_registrations());
    Emitted emitted;
    TypedEvents events(table, recording(emitted));
    events.emit(MessengerSignal::connected());
    events.emit(Account { false, "https://vorn.example" });
    events.emit(MenuAction { MenuAction::Action::quit });
    events.emit(UpdateReady { "2.0.0" });
    events.emit_to("dialog-picture", DownloadOutcome { "a.png", "/tmp/a.png", "" });
    ASSERT_EQ(emitted.events.size(), 5u);
    EXPECT_EQ(emitted.events[0].name, "messenger-signal");
    EXPECT_EQ(emitted.events[1].name, "account");
    EXPECT_EQ(emitted.events[2].name, "menu-action");
    EXPECT_EQ(emitted.events[2].payload, (json { { "action", "quit" } }));
    EXPECT_EQ(emitted.events[3].name, "update-ready");
    for (int i = 0; i < 4; ++i)
        EXPECT_FALSE(emitted.events[i].target.has_value()) << "a typed emit goes to every window: " << emitted.events[i].name;
    EXPECT_EQ(emitted.events[4].name, "download-outcome");
    EXPECT_EQ(emitted.events[4].target, "dialog-picture");
}

TEST(EventNameTableDeathTest, BrokenTablesEndTheProcess)
{
    EXPECT_DEATH(
        {
            EventNameTable table;
            auto twice = native_event_registrations();
            twice.push_back({ typeid(int), "account", "" });
            table.mount(twice);
        },
        "Another event with name account is already registered!");
    EXPECT_DEATH(
        {
            auto table = std::make_shared<EventNameTable>();
            table->mount({ { typeid(Account), "account", "" } });
            TypedEvents(table, [](std::string, json, std::optional<std::string>) {}).emit(UpdateReady { "1.0.0" });
        },
        "UpdateReady");
}
