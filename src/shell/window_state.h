#pragma once

#include <QObject>
#include <QRect>
#include <QTimer>

#include <filesystem>
#include <map>
#include <optional>
#include <string>

// Keeps each window's size and position by label in one JSON file, and nothing else about it
// (not maximised, hidden or full-screen state).
class WindowStateStore final : public QObject {
public:
    WindowStateStore(std::filesystem::path file, QObject* parent);

    // The saved geometry of `label`, if any.
    std::optional<QRect> saved(std::string const& label) const;
    // Remembers `geometry` for `label` and writes the file shortly after (coalescing bursts of moves).
    void remember(std::string const& label, QRect geometry);
    // Writes pending changes now.
    void flush();

private:
    void load();

    std::filesystem::path m_file;
    std::map<std::string, QRect> m_geometry;
    QTimer m_write_timer;
    bool m_dirty = false;
};
