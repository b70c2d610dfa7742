/*
 * Makes the device name shown for this computer from a host name, and reads that host name from
 * the system. The host name is decoded to code points with lossy UTF-8 decoding. Every trailing
 * ".local" is stripped, dashes and underscores become spaces, and control characters are dropped.
 * Decoding stops once 60 characters are kept, and the result is trimmed of white space.
 * `this_host_name` reads the host name from `uname`.
 */
#include "auth/device_name.h"

#include "util/utf8.h"

#include <sys/utsname.h>

namespace {

constexpr std::size_t longest_device_name = 60;

bool is_control(char32_t c)
{
    // The C0 range, DEL and the C1 range.
    return c <= 0x1F || (c >= 0x7F && c <= 0x9F);
}

// Unicode's White_Space property.
bool is_white_space(char32_t c)
{
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680
        || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

}

std::string device_name(std::string_view host_name)
{
    auto text = utf8::decode_lossy(host_name);
    constexpr std::u32string_view suffix = U".local";
    // A loop, so "box.local.local" becomes "box".
    while (std::u32string_view(text).ends_with(suffix))
        text.resize(text.size() - suffix.size());

    std::u32string kept;
    for (char32_t c : text) {
        // The limit counts kept code points, so dropped control characters do not use it up; a
        // 70-character name keeps its first 60.
        if (kept.size() == longest_device_name)
            break;
        if (is_control(c))
            continue;
        kept.push_back(c == U'-' || c == U'_' ? U' ' : c);
    }
    // Trimming comes after the cut, so leading spaces count toward the 60 characters.
    std::size_t first = 0;
    std::size_t last = kept.size();
    while (first < last && is_white_space(kept[first]))
        ++first;
    while (last > first && is_white_space(kept[last - 1]))
        --last;
    // For example "--__" becomes four spaces, which trim to nothing, so the name falls back.
    if (first == last)
        return "this computer";
    return utf8::encode(std::u32string_view(kept).substr(first, last - first));
}

std::string this_host_name()
{
    struct utsname names {};
    // A failed `uname` gives an empty name, which `device_name` turns into "this computer".
    if (uname(&names) != 0)
        return {};
    return names.nodename;
}
