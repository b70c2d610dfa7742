/*
 * Derives names and folders: a server's folder is named by the hex SHA-256 of its base URL, and
 * the data folder comes from XDG_DATA_HOME, HOME or the password database.
 */
#include "paths.h"

#include <openssl/sha.h>

#include <cstdlib>
#include <pwd.h>
#include <unistd.h>

std::string sha256_hex(std::string_view bytes)
{
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<unsigned char const*>(bytes.data()), bytes.size(), digest);
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(2 * SHA256_DIGEST_LENGTH);
    // The high nibble comes first: byte 0xA7 becomes "a7".
    for (unsigned char byte : digest) {
        text += digits[byte >> 4];
        text += digits[byte & 0x0F];
    }
    return text;
}

std::string server_folder_name(std::string_view base_url_text)
{
    return sha256_hex(base_url_text);
}

std::expected<std::filesystem::path, std::string> app_data_folder(std::string_view identifier)
{
    // An XDG variable that is empty or relative is ignored, as the base-directory rules say.
    if (char const* data_home = std::getenv("XDG_DATA_HOME"); data_home && data_home[0] == '/')
        return std::filesystem::path(data_home) / identifier;
    char const* home = std::getenv("HOME");
    // A missing or relative HOME falls back to this user's passwd entry, which must also give an
    // absolute folder.
    if (!home || home[0] != '/') {
        passwd const* entry = ::getpwuid(::getuid());
        home = entry ? entry->pw_dir : nullptr;
    }
    if (!home || home[0] != '/')
        return std::unexpected("no home folder is known for this user");
    return std::filesystem::path(home) / ".local" / "share" / identifier;
}
