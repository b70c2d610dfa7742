#pragma once

// What the shell's web-view tests share: pages of the test's own at the application's origin, and a
// wait that runs the event loop (nested dialogs' loops included) until a condition holds.

#include <QBuffer>
#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlSchemeHandler>

#include <chrono>
#include <functional>
#include <utility>

// Runs the event loop until `done` holds or `limit` passes; answers whether it held.
inline bool spin_until(std::function<bool()> const& done, std::chrono::milliseconds limit)
{
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        QEventLoop loop;
        QTimer::singleShot(10, &loop, &QEventLoop::quit);
        loop.exec();
        // Windows closed from the test's own level are deleted only when asked here.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    return true;
}

// Serves the page `page_at` gives for each path of the application's origin.
class TestPages final : public QWebEngineUrlSchemeHandler {
public:
    TestPages(std::function<QByteArray(QString const& path)> page_at, QObject* parent)
        : QWebEngineUrlSchemeHandler(parent)
        , m_page_at(std::move(page_at))
    {
    }
    void requestStarted(QWebEngineUrlRequestJob* job) override
    {
        auto* buffer = new QBuffer(job);
        buffer->setData(m_page_at(job->requestUrl().path()));
        buffer->open(QIODevice::ReadOnly);
        job->reply("text/html", buffer);
    }

private:
    std::function<QByteArray(QString const&)> m_page_at;
};
