/*
 * Keeps one running copy per key over a local socket. `claim` finds a private folder, names the
 * socket there after a hash of the key, and first tries to hand this launch's arguments and
 * working directory to a copy already listening. If none answers, it tries to take the lock file
 * beside the socket; whoever holds the lock removes any leftover socket and listens. The listening
 * copy reads one JSON line per connection, answers "ok" and passes the arguments and folder to its
 * callback.
 */
#include "shell/single_instance.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalSocket>
#include <QThread>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// Also bounds the write, and three times over (3000 ms) the wait for the running copy's answer.
constexpr int connect_timeout_ms = 1000;
// With the 100 ms pause, at least about 5 seconds of attempts, plus any connect timeouts, before
// `claim` fails.
constexpr int attempts = 50;
constexpr int retry_delay_ms = 100;
// A connection that has buffered more than 64 KiB without a newline is aborted.
constexpr qint64 max_message = 64 * 1024;

// Whether `folder` is a real folder (no link) of this user that nobody else may enter.
std::expected<void, std::string> is_private_folder(std::string const& folder)
{
    struct stat info {};
    // lstat reports a symbolic link as a link, so a link to a folder fails the folder check below.
    if (::lstat(folder.c_str(), &info) != 0)
        return std::unexpected(folder + ": " + std::strerror(errno));
    if (!S_ISDIR(info.st_mode))
        return std::unexpected(folder + " is not a folder");
    if (info.st_uid != ::geteuid())
        return std::unexpected(folder + " belongs to another user");
    // 077 covers the group and other permission bits: mode 0700 passes, 0750 fails.
    if ((info.st_mode & 077) != 0)
        return std::unexpected(folder + " is open to other users");
    return {};
}

} // namespace

std::expected<std::string, std::string> instance_folder(char const* runtime_dir, std::filesystem::path const& data_folder)
{
    // A null or relative runtime folder is not considered; the data folder is used instead.
    if (runtime_dir && runtime_dir[0] == '/') {
        if (is_private_folder(runtime_dir))
            return std::string(runtime_dir);
        std::fprintf(stderr, "single instance: XDG_RUNTIME_DIR is not private to this user; using the data folder\n");
    }
    // A folder of our own in the data folder, made closed to others; one that exists must already be ours.
    std::error_code error;
    // Its error is ignored; a failure shows up when mkdir below fails.
    std::filesystem::create_directories(data_folder, error);
    std::string folder = (data_folder / ".instance").string();
    // An existing folder is accepted here and then must pass the ownership and permission check.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        return std::unexpected(folder + ": " + std::strerror(errno));
    if (auto checked = is_private_folder(folder); !checked)
        return std::unexpected(checked.error());
    return folder;
}

namespace {

QString socket_path(QString const& folder, QString const& key)
{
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
    auto folder = instance_folder(std::getenv("XDG_RUNTIME_DIR"), key.toStdString());
    if (!folder) {
        std::fprintf(stderr, "single instance: no private folder for the socket: %s\n", folder.error().c_str());
        return { Outcome::failed, nullptr };
    }
    QString path = socket_path(QString::fromStdString(*folder), key);
    // sun_path must also hold the terminating NUL, hence the >= comparison.
    if (path.toLocal8Bit().size() >= static_cast<qsizetype>(sizeof(sockaddr_un::sun_path))) {
        std::fprintf(stderr, "single instance: the socket path %s is too long; set XDG_RUNTIME_DIR\n", qPrintable(path));
        return { Outcome::failed, nullptr };
    }
    for (int attempt = 0; attempt < attempts; ++attempt) {
        // Tried before the lock on every attempt, so a copy that took the lock and has just
        // started listening is reached on a later attempt.
        if (hand_over(path))
            return { Outcome::handed_over, nullptr };
        auto lock = std::make_unique<QLockFile>(path + QStringLiteral(".lock"));
        lock->setStaleLockTime(0); // a lock of a process that no longer runs is taken over
        if (lock->tryLock(0)) {
            std::unique_ptr<SingleInstance> instance(new SingleInstance(path, std::move(lock), std::move(callback)));
            QLocalServer::removeServer(path); // the socket of a copy that crashed
            // Limits the socket to the user who runs this copy.
            instance->m_server.setSocketOptions(QLocalServer::UserAccessOption);
            // Returning here destroys the instance and with it the lock.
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
    // Drains every pending connection, since one signal may stand for several.
    while (QLocalSocket* socket = m_server.nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
            // A partial line stays buffered until a later readyRead brings the newline.
            if (!socket->canReadLine()) {
                if (socket->bytesAvailable() > max_message)
                    socket->abort();
                return;
            }
            // Text that is not a JSON object gives an empty object: the launch is still answered
            // "ok" and the callback gets no arguments and an empty working directory.
            QJsonObject message = QJsonDocument::fromJson(socket->readLine(max_message)).object();
            // The answer goes out before the callback runs, so the launching copy's wait does not
            // include the callback's work.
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
