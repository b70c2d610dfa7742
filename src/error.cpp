/*
 * Gives each failure kind its wire name and builds the object the pages read: the kind, plus the
 * message for every kind except unauthorized.
 */
#include "error.h"

AppError AppError::io_error(std::error_code error)
{
    return { ErrorKind::os, error.message() };
}

std::string_view error_kind_name(ErrorKind kind)
{
    switch (kind) {
    case ErrorKind::network:
        return "network";
    case ErrorKind::unauthorized:
        return "unauthorized";
    case ErrorKind::sign_in:
        return "signIn";
    case ErrorKind::refused:
        return "refused";
    case ErrorKind::os:
        return "os";
    }
    // Reached only for a value outside the five cases; it is named "os".
    return "os";
}

nlohmann::ordered_json serialize_app_error(AppError const& error)
{
    nlohmann::ordered_json object = nlohmann::ordered_json::object();
    object["kind"] = error_kind_name(error.kind);
    if (error.kind != ErrorKind::unauthorized)
        object["message"] = error.message;
    return object;
}
