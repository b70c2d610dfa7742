#pragma once

#include "contract/contract.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>

// Checks a call's arguments against its command's contract. Answers none when every argument is
// present and of its type (an argument that may be null may also be absent), or the shell's
// invalid-argument text naming the command and the first argument that is not.
std::optional<std::string> argument_error(contract::Command const& command, nlohmann::json const& args);

// Whether `value` is of the contract type `type` (a named type is never an argument).
bool matches_type(contract::Type const& type, nlohmann::json const& value);

// Readers of arguments that `argument_error` has passed.
std::string const& string_argument(nlohmann::json const& args, char const* key);
// The string argument `key`, moved out of `args`.
std::string take_string_argument(nlohmann::json& args, char const* key);
std::uint32_t u32_argument(nlohmann::json const& args, char const* key);
// The argument's value; null when it is absent.
nlohmann::json const& json_argument(nlohmann::json const& args, char const* key);
