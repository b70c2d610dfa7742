#pragma once

#include <QLocalServer>
#include <QLockFile>
#include <QObject>
#include <QStringList>

#include <functional>
#include <memory>

// One running copy per data folder: a later launch hands its arguments to the running copy and ends.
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
