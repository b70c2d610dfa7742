#pragma once

#include <QLocalServer>
#include <QLockFile>
#include <QObject>
#include <QStringList>

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

// The folder that holds the single-instance socket and lock: `runtime_dir` ($XDG_RUNTIME_DIR) when it
// is this user's own and closed to others, else ".instance" in the data folder, made so. Never a
// shared folder: another user could take the name first or listen in.
std::expected<std::string, std::string> instance_folder(char const* runtime_dir, std::filesystem::path const& data_folder);

// One running copy per data folder (`key` is that folder's path): a later launch hands its arguments to the running copy and ends.
class SingleInstance final : public QObject {
public:
    using Callback = std::function<void(QStringList arguments, QString working_directory)>;

    enum class Outcome { primary, handed_over, failed };

    // Becomes the running copy (primary) or hands this launch to the one already running.
    static std::pair<Outcome, std::unique_ptr<SingleInstance>> claim(QString const& key, Callback callback);

    ~SingleInstance() override;

private:
    SingleInstance(QString path, std::unique_ptr<QLockFile> lock, Callback callback);
    void on_connection();

    QString m_path;
    std::unique_ptr<QLockFile> m_lock;
    QLocalServer m_server;
    Callback m_callback;
};
