#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

// The one definition of what the native layer and the pages say to each other: the commands with
// their arguments, answers and doc texts, the events with their payloads, and the records on the wire.
// The invoke handler checks arguments against it and tools/gen_bindings writes the pages' bindings from it.
namespace contract {

// The vocabulary of wire types.
enum class Kind {
    string,
    boolean,
    u16,
    u32,
    f64,
    json_value, // any JSON value, passed through unchanged
    nothing,    // JSON null
    list,       // of `inner`
    nullable,   // `inner` or null
    named,      // a record or union of the contract, by `name`
};

struct Type {
    Kind kind = Kind::nothing;
    std::string_view name;             // for `named`
    std::shared_ptr<Type const> inner; // for `list` and `nullable`
};

Type string();
Type boolean();
Type u16();
Type u32();
Type f64();
Type json_value();
Type nothing();
Type list_of(Type inner);
Type nullable(Type inner);
Type named(std::string_view name);

struct Argument {
    std::string_view name; // as the native side declares it (lower_snake_case)
    std::string_view key;  // the key in the call's JSON object (camelCase)
    Type type;
};

enum class Answer {
    plain,  // answers its value
    result, // answers its value, or rejects with an AppError
};

// Where a command's body runs; registration checks that each command is added as its row says.
enum class Run {
    immediate, // on the main thread, inside the handler
    queued,    // on the worker pool, one at a time in the order the calls came (the storage commands)
    spawned,   // as a task on the worker pool, beside other tasks
};

struct Command {
    std::string_view name;
    std::vector<Argument> arguments;
    Type value; // what a successful call answers
    Answer answer;
    Run run;
    std::string_view doc; // empty: the command has no doc text
};

struct Field {
    std::string_view name; // the JSON key
    Type type;
};

struct Variant {
    std::string_view tag;
    std::string_view doc;
    std::vector<Field> fields;
};

// A record (fields) or a tagged union (a tag field naming one of the variants).
struct TypeDefinition {
    std::string_view name;
    std::string_view doc;
    std::vector<Field> fields;     // records
    std::string_view tag_field;    // unions: the field holding the variant's tag
    std::vector<Variant> variants; // unions
    bool is_union() const { return !tag_field.empty(); }
};

struct Event {
    std::string_view name;    // what pages listen to
    std::string_view payload; // a type definition's name
};

struct Contract {
    std::vector<Command> commands;     // in the order of the definitions
    std::vector<TypeDefinition> types; // every record and union the commands and events name
    std::vector<Event> events;
};

// The application's contract: its commands, events and records.
Contract const& app_contract();

// The command called `name` (exact bytes), or null.
Command const* find_command(std::string_view name);
// The record or union called `name`, or null.
TypeDefinition const* find_type(std::string_view name);

// The event names in the order start-up registers them.
std::vector<std::string> const& event_registration_order();

// "sign_in" → "signIn".
std::string camel_case(std::string_view snake);
// "MessengerSignal" → "messenger-signal".
std::string kebab_case(std::string_view pascal);

} // namespace contract
