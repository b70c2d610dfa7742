#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

// The application's data folder: $XDG_DATA_HOME (or ~/.local/share) joined with `identifier`.
std::expected<std::filesystem::path, std::string> app_data_folder(std::string_view identifier);

// The name of the folder that holds one server's files: the SHA-256 of the base URL text, in hex.
std::string server_folder_name(std::string_view base_url_text);

// 64 lower-case hexadecimal digits of the SHA-256 digest of `bytes`.
std::string sha256_hex(std::string_view bytes);
