/*
 * Downloads started by the profile's pages are redirected into one folder. download_folder asks Qt
 * for the download location, falls back to Downloads under the home folder and creates it.
 * handle_downloads listens for every download request. For each one it makes the file name safe
 * and picks a path that no running download holds. It records that path, points the request at it
 * and accepts it. When the download finishes, the path is freed and `ended`, if set, hears how it
 * went. A set shared through shared_ptr keeps the running paths between these callbacks.
 */
#include "shell/downloads.h"

#include <QDir>
#include <QPointer>
#include <QStandardPaths>
#include <QWebEngineDownloadRequest>
#include <QWebEnginePage>
#include <QWebEngineProfile>

#include <memory>
#include <set>

namespace fs = std::filesystem;

fs::path download_folder()
{
    QString location = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    if (location.isEmpty())
        location = QDir::home().filePath(QStringLiteral("Downloads"));
    fs::path folder(location.toStdString());
    std::error_code error;
    // The error_code overload does not throw; any failure is ignored, and the folder is returned
    // anyway.
    fs::create_directories(folder, error);
    return folder;
}

void handle_downloads(QWebEngineProfile* profile, std::function<void(DownloadEnd const&)> ended)
{
    // The paths of downloads still running, so two at once never get the same name.
    auto running = std::make_shared<std::set<fs::path>>();
    QObject::connect(profile, &QWebEngineProfile::downloadRequested, profile, [running, ended](QWebEngineDownloadRequest* download) {
        auto name = download_file_name(download->downloadFileName().toStdString(), download->mimeType().toStdString());
        auto path = unique_download_path(download_folder(), name, *running);
        // The path is recorded at once, so the next request's unique_download_path already treats
        // it as taken.
        running->insert(path);
        download->setDownloadDirectory(QString::fromStdString(path.parent_path().string()));
        download->setDownloadFileName(QString::fromStdString(path.filename().string()));
        // A QPointer becomes null if the page is destroyed before the download ends, which gives
        // DownloadEnd a null page.
        QPointer<QWebEnginePage> page = download->page();
        QObject::connect(download, &QWebEngineDownloadRequest::isFinishedChanged, download, [download, running, ended, path, page] {
            // The path is freed before `ended` is checked, so the name becomes free even when
            // nobody listens.
            running->erase(path);
            if (!ended)
                return;
            DownloadEnd end { page.data(), path.filename().string(), std::nullopt, {} };
            if (download->state() == QWebEngineDownloadRequest::DownloadCompleted)
                end.saved = path;
            else
                end.failure = download->interruptReasonString().toStdString();
            ended(end);
        });
        // The request is accepted only after its directory and file name point at the chosen path.
        download->accept();
    });
}
