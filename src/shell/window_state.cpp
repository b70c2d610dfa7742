/*
 * Keeps window geometries by label in a JSON file: the constructor reads the file once into a map,
 * `remember` changes the map and restarts a single-shot timer, and the timer's `flush` writes the
 * whole map. `flush` can also be called directly to write pending changes at once.
 */
#include "shell/window_state.h"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace {
// Each `remember` restarts the timer, so moves less than 400 ms apart lead to one write, 400 ms
// after the last.
constexpr int write_delay_ms = 400;
}

WindowStateStore::WindowStateStore(std::filesystem::path file, QObject* parent)
    : QObject(parent)
    , m_file(std::move(file))
{
    m_write_timer.setSingleShot(true);
    m_write_timer.setInterval(write_delay_ms);
    connect(&m_write_timer, &QTimer::timeout, this, &WindowStateStore::flush);
    load();
}

void WindowStateStore::load()
{
    std::ifstream in(m_file);
    if (!in)
        return;
    std::stringstream text;
    text << in.rdbuf();
    // Parsing without exceptions turns bad JSON into a value that is not an object, so the check
    // below also covers unreadable text.
    auto state = nlohmann::json::parse(text.str(), nullptr, false);
    if (!state.is_object())
        return; // a damaged file only costs the saved geometry
    for (auto const& [label, entry] : state.items()) {
        if (!entry.is_object())
            continue;
        auto number = [&](char const* key) -> std::optional<int> {
            auto found = entry.find(key);
            if (found == entry.end() || !found->is_number_integer())
                return std::nullopt;
            return found->get<int>();
        };
        auto x = number("x"), y = number("y"), width = number("width"), height = number("height");
        // An entry with a missing or non-integer field, or with a zero or negative size, is
        // dropped; for example, width 0 or x given as 10.5.
        if (x && y && width && height && *width > 0 && *height > 0)
            m_geometry[label] = QRect(*x, *y, *width, *height);
    }
}

std::optional<QRect> WindowStateStore::saved(std::string const& label) const
{
    auto found = m_geometry.find(label);
    if (found == m_geometry.end())
        return std::nullopt;
    return found->second;
}

void WindowStateStore::remember(std::string const& label, QRect geometry)
{
    // Geometry equal to the stored one schedules no write.
    if (auto found = m_geometry.find(label); found != m_geometry.end() && found->second == geometry)
        return;
    m_geometry[label] = geometry;
    m_dirty = true;
    m_write_timer.start();
}

void WindowStateStore::flush()
{
    // Stopping the timer keeps a direct call from being followed by a second run from the timer.
    m_write_timer.stop();
    if (!m_dirty)
        return;
    nlohmann::json state = nlohmann::json::object();
    for (auto const& [label, rect] : m_geometry)
        state[label] = { { "x", rect.x() }, { "y", rect.y() }, { "width", rect.width() }, { "height", rect.height() } };
    std::error_code error;
    std::filesystem::create_directories(m_file.parent_path(), error);
    // Write a new file and rename it over the old one, so a crash never leaves half a file.
    auto temporary = m_file;
    temporary += ".tmp";
    std::string text = state.dump(2);
    int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) && ::fsync(fd) == 0;
    ::close(fd);
    // On failure `m_dirty` stays set, so the next `flush` tries the write again.
    if (written && std::rename(temporary.c_str(), m_file.c_str()) == 0)
        m_dirty = false;
    else
        std::remove(temporary.c_str());
}
