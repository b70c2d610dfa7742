/*
 * Checks a command call's JSON arguments against the contract's type descriptions and reads
 * checked arguments back out. argument_error walks the command's argument rows in order, using
 * matches_type to test each value and describe to word the rejection. The readers further down
 * rely on that check having passed, and they stop at VERIFY when a key is missing or holds the
 * wrong kind of value.
 */
#include "commands/arguments.h"

#include "util/verify.h"

#include <cmath>

using json = nlohmann::json;
using contract::Kind;

namespace {

// The JSON parser may store a whole number as unsigned, signed or floating, so all three are
// accepted. A negative signed value is refused before the cast, where it would otherwise wrap to a
// huge unsigned number.
bool whole_number_up_to(json const& value, std::uint64_t max)
{
    if (value.is_number_unsigned())
        return value.get<std::uint64_t>() <= max;
    if (value.is_number_integer())
        return value.get<std::int64_t>() >= 0 && static_cast<std::uint64_t>(value.get<std::int64_t>()) <= max;
    if (value.is_number_float()) {
        // JSON does not tell 7 from 7.0; a whole value written with a fraction or an exponent counts.
        double number = value.get<double>();
        // For u16: 65535.0 passes, 65536.0 fails the bound, 7.5 fails the floor test, and NaN or
        // infinity fail isfinite.
        return std::isfinite(number) && number >= 0 && number <= static_cast<double>(max) && std::floor(number) == number;
    }
    return false;
}

// Words a type for the rejection text and recurses through list and nullable, so a nullable list
// of strings reads "a list of a string or null".
std::string describe(contract::Type const& type)
{
    switch (type.kind) {
    case Kind::string:
        return "a string";
    case Kind::boolean:
        return "true or false";
    case Kind::u16:
        return "a whole number from 0 to 65535";
    case Kind::u32:
        return "a whole number from 0 to 4294967295";
    case Kind::f64:
        return "a number";
    case Kind::json_value:
        return "a JSON value";
    case Kind::nothing:
        return "null";
    case Kind::list:
        return "a list of " + describe(*type.inner);
    case Kind::nullable:
        return describe(*type.inner) + " or null";
    case Kind::named:
        return std::string(type.name);
    }
    return {};
}

} // namespace

bool matches_type(contract::Type const& type, json const& value)
{
    switch (type.kind) {
    case Kind::string:
        return value.is_string();
    case Kind::boolean:
        return value.is_boolean();
    case Kind::u16:
        return whole_number_up_to(value, 0xFFFF);
    case Kind::u32:
        return whole_number_up_to(value, 0xFFFF'FFFF);
    case Kind::f64:
        return value.is_number();
    case Kind::json_value:
        // Any value passes, null included.
        return true;
    case Kind::nothing:
        return value.is_null();
    case Kind::list:
        // Every element is checked recursively, so an empty array always matches.
        if (!value.is_array())
            return false;
        for (auto const& element : value) {
            if (!matches_type(*type.inner, element))
                return false;
        }
        return true;
    case Kind::nullable:
        return value.is_null() || matches_type(*type.inner, value);
    case Kind::named:
        return false;
    }
    return false;
}

// Only the keys the contract lists are checked, and extra keys in `args` pass unnoticed. The first
// failing argument, in contract order, is the one named.
std::optional<std::string> argument_error(contract::Command const& command, json const& args)
{
    std::string name(command.name);
    if (!args.is_object())
        return "invalid args for command `" + name + "`: expected an object";
    for (auto const& argument : command.arguments) {
        std::string key(argument.key);
        auto found = args.find(key);
        if (found == args.end()) {
            // Only a top-level nullable argument may be absent; a list of nullables must still be
            // present.
            if (argument.type.kind == Kind::nullable)
                continue;
            return "invalid args `" + key + "` for command `" + name + "`: command " + name + " missing required key " + key;
        }
        if (!matches_type(argument.type, *found))
            return "invalid args `" + key + "` for command `" + name + "`: expected " + describe(argument.type);
    }
    return std::nullopt;
}

// The reference points into `args`, so it stays valid only while `args` lives.
std::string const& string_argument(json const& args, char const* key)
{
    auto found = args.find(key);
    VERIFY(found != args.end() && found->is_string());
    return found->get_ref<std::string const&>();
}

std::string take_string_argument(json& args, char const* key)
{
    auto found = args.find(key);
    VERIFY(found != args.end() && found->is_string());
    // The key stays in `args` but now holds a moved-from string; this lets a large document reach
    // the file work without a copy.
    return std::move(found->get_ref<std::string&>());
}

std::uint32_t u32_argument(json const& args, char const* key)
{
    auto found = args.find(key);
    VERIFY(found != args.end() && found->is_number());
    // A float here has already passed the whole-number check, so the cast loses nothing: 7.0
    // becomes 7.
    if (found->is_number_float())
        return static_cast<std::uint32_t>(found->get<double>());
    return static_cast<std::uint32_t>(found->get<std::uint64_t>());
}

json const& json_argument(json const& args, char const* key)
{
    // A static null is needed so an absent key can be returned by reference; callers see an absent
    // key and an explicit null alike.
    static json const absent = nullptr;
    auto found = args.find(key);
    return found == args.end() ? absent : *found;
}
