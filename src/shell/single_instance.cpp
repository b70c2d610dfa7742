#include "shell/single_instance.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalSocket>
#include <QThread>

#include <cstdio>

namespace {

constexpr int connect_timeout_ms = 1000;
constexpr int attempts = 50;
constexpr int retry_delay_ms = 100;
constexpr qint64 max_message = 64 * 1024;

QString socket_path(QString const& key)
{
    QString folder = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (folder.isEmpty() || !QDir(folder).exists())
        folder = QDir::tempPath();
    // A short, fixed-length name keeps the socket path within the system's limit.
    QByteArray digest = QCryptographicHash::hash(key.toUtf8(), QCryptographicHash::Sha256).toHex().left(24);
    return folder + QStringLiteral("/vorn-messenger-") + QString::fromLatin1(digest);
}

bool hand_over(QString const& path)
{
    QLocalSocket socket;
    socket.connectToServer(path);
    if (!socket.waitForConnected(connect_timeout_ms))
        return false;
    QJsonObject message {
        { "arguments", QJsonArray::fromStringList(QCoreApplication::arguments()) },
        { "cwd", QDir::currentPath() },
    };
    socket.write(QJsonDocument(message).toJson(QJsonDocument::Compact) + '\n');
    if (!socket.waitForBytesWritten(connect_timeout_ms))
        return false;
    // The running copy answers once it has taken the launch.
    return socket.waitForReadyRead(connect_timeout_ms * 3) && socket.readLine().startsWith("ok");
}

} // namespace

std::pair<SingleInstance::Outcome, std::unique_ptr<SingleInstance>> SingleInstance::claim(QString const& key, Callback callback)
{
    QString path = socket_path(key);
    for (int attempt = 0; attempt < attempts; ++attempt) {
        if (hand_over(path))
            return { Outcome::handed_over, nullptr };
        auto lock = std::make_unique<QLockFile>(path + QStringLiteral(".lock"));
        lock->setStaleLockTime(0); // a lock of a process that no longer runs is taken over
        if (lock->tryLock(0)) {
            std::unique_ptr<SingleInstance> instance(new SingleInstance(path, std::move(lock), std::move(callback)));
            QLocalServer::removeServer(path); // the socket of a copy that crashed
            instance->m_server.setSocketOptions(QLocalServer::UserAccessOption);
            if (!instance->m_server.listen(path)) {
                std::fprintf(stderr, "single instance: cannot listen: %s\n", qPrintable(instance->m_server.errorString()));
                return { Outcome::failed, nullptr };
            }
            return { Outcome::primary, std::move(instance) };
        }
        // Another copy holds the lock and is still starting: give it time to listen.
        QThread::msleep(retry_delay_ms);
    }
    return { Outcome::failed, nullptr };
}

SingleInstance::SingleInstance(QString path, std::unique_ptr<QLockFile> lock, Callback callback)
    : m_path(std::move(path))
    , m_lock(std::move(lock))
    , m_callback(std::move(callback))
{
    connect(&m_server, &QLocalServer::newConnection, this, &SingleInstance::on_connection);
}

SingleInstance::~SingleInstance()
{
    m_server.close();
}

void SingleInstance::on_connection()
{
    while (QLocalSocket* socket = m_server.nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
            if (!socket->canReadLine()) {
                if (socket->bytesAvailable() > max_message)
                    socket->abort();
                return;
            }
            QJsonObject message = QJsonDocument::fromJson(socket->readLine(max_message)).object();
            socket->write("ok\n");
            socket->flush();
            socket->disconnectFromServer();
            QStringList arguments;
            for (auto const& argument : message.value("arguments").toArray())
                arguments << argument.toString();
            if (m_callback)
                m_callback(arguments, message.value("cwd").toString());
        });
    }
}
