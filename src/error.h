#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <system_error>

// The kinds of failure a command can answer; the order is the wire tag order.
enum class ErrorKind : std::uint8_t {
    network = 0,
    unauthorized = 1,
    sign_in = 2,
    refused = 3,
    os = 4,
};

// What a failing command answers; crosses the bridge as {kind, message}.
struct AppError {
    ErrorKind kind;
    std::string message; // always empty for unauthorized

    // The service could not be reached; `text` is the HTTP client's own wording.
    static AppError network_error(std::string text) { return { ErrorKind::network, std::move(text) }; }
    // No session is held, or the service ended it.
    static AppError unauthorized() { return { ErrorKind::unauthorized, {} }; }
    // A facility of the operating system failed with `text`.
    static AppError os_error(std::string text) { return { ErrorKind::os, std::move(text) }; }
    // An operating-system input/output error, worded by the system.
    static AppError io_error(std::error_code error);
    // The native layer refused an argument or a request; `what` names it.
    static AppError refused_error(std::string_view what) { return { ErrorKind::refused, std::string(what) }; }
    // The browser sign-in did not finish, for the short reason given.
    static AppError sign_in_error(std::string_view reason) { return { ErrorKind::sign_in, std::string(reason) }; }

    bool operator==(AppError const&) const = default;
};

template<typename T = void>
using Result = std::expected<T, AppError>;

// The wire name of a kind: "network", "unauthorized", "signIn", "refused", "os".
std::string_view error_kind_name(ErrorKind kind);

// The error as the pages read it: {"kind": …, "message": …}, with no message for unauthorized.
nlohmann::ordered_json serialize_app_error(AppError const& error);

// Early return for plain (non-coroutine) functions that answer a Result.
#define TRY(expr)                                          \
    ({                                                     \
        auto&& _try_result = (expr);                       \
        if (!_try_result) [[unlikely]]                     \
            return std::unexpected(std::move(_try_result).error()); \
        std::move(_try_result).value();                    \
    })
