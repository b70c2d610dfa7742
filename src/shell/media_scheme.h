#pragma once

#include <QByteArray>
#include <QPointer>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlSchemeHandler>

#include <functional>
#include <optional>
#include <string>

// What an asynchronous scheme hands back for one request: an HTTP status, the content type of a
// 2xx answer and its body.
struct SchemeAnswer {
    unsigned status = 200;
    std::string content_type;
    std::string body;
};

// Answers one request; may be called from any thread, once.
using SchemeResponder = std::function<void(SchemeAnswer)>;
// Starts the work for the request URL's path (still percent-encoded, without its query) and
// returns at once; the work answers through the responder later.
using SchemeWork = std::function<void(std::string path, SchemeResponder respond)>;

// The web engine's failure for an answer it cannot carry: its scheme replies have no status, so an
// answer outside 2xx becomes the nearest request-job error. None for a 2xx answer.
std::optional<QWebEngineUrlRequestJob::Error> scheme_failure(unsigned status);

// Serves a scheme whose answers are made off the main thread. Each request's work answers later;
// the answer is handed to the request on the main thread, and dropped when the web view that asked
// has gone meanwhile.
class MediaSchemeHandler final : public QWebEngineUrlSchemeHandler {
public:
    MediaSchemeHandler(SchemeWork work, QObject* parent);
    void requestStarted(QWebEngineUrlRequestJob* job) override;

    // An answer ready for the web engine.
    struct Reply {
        unsigned status;
        QByteArray content_type;
        QByteArray body;
    };
    // Hands `reply` to `job` if it is still waiting; on the main thread only.
    static void answer(QPointer<QWebEngineUrlRequestJob> const& job, Reply const& reply);

private:
    SchemeWork m_work;
};
