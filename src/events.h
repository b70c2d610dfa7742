#pragma once

#include <nlohmann/json.hpp>

#include <functional>
#include <optional>
#include <string>

// Where native code sends the events the pages hear: the name, the payload, and one window's label
// or none for every window. The shell provides it; tests use their own. Safe from any thread.
using EventSink = std::function<void(std::string name, nlohmann::json payload, std::optional<std::string> target)>;
