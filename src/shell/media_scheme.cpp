#include "shell/media_scheme.h"

#include "shell/ui_thread.h"

#include <QBuffer>
#include <QUrl>

#include <array>
#include <memory>

namespace {

using JobError = QWebEngineUrlRequestJob::Error;

// Pages see two kinds of failure: an aborted request (`onabort` of an XMLHttpRequest) and a failed
// one (`onerror`). "No answer from the service" takes the first, so a page can tell it from a status
// the service answered; the other statuses take the error closest to their meaning.
struct FailureRule {
    unsigned first;
    unsigned last;
    JobError error;
};
constexpr std::array<FailureRule, 6> failure_rules { {
    { 504, 504, JobError::RequestAborted },
    { 401, 401, JobError::RequestDenied },
    { 403, 403, JobError::RequestDenied },
    { 404, 404, JobError::UrlNotFound },
    { 410, 410, JobError::UrlNotFound },
    { 400, 499, JobError::UrlInvalid },
} };

}

std::optional<JobError> scheme_failure(unsigned status)
{
    if (status >= 200 && status <= 299)
        return std::nullopt;
    for (auto const& rule : failure_rules) {
        if (status >= rule.first && status <= rule.last)
            return rule.error;
    }
    return JobError::RequestFailed;
}

MediaSchemeHandler::MediaSchemeHandler(SchemeWork work, QObject* parent)
    : QWebEngineUrlSchemeHandler(parent)
    , m_work(std::move(work))
{
}

void MediaSchemeHandler::requestStarted(QWebEngineUrlRequestJob* job)
{
    // The path stays percent-encoded: the whole service path travels in it as one encoded component.
    QString path = job->requestUrl().path(QUrl::FullyEncoded);
    if (path.isEmpty())
        path = QStringLiteral("/");
    // The job belongs to the web engine, which deletes it when its web view goes. The guarded
    // pointer is made, read and dropped here on the main thread; workers only pass its holder on.
    auto guarded = std::make_shared<QPointer<QWebEngineUrlRequestJob>>(job);
    m_work(path.toStdString(), [guarded](SchemeAnswer answer) {
        // The bytes are copied here, on the worker, so the main thread only hands them over.
        auto reply = std::make_shared<Reply>(Reply { answer.status, QByteArray::fromStdString(answer.content_type),
            QByteArray(answer.body.data(), static_cast<qsizetype>(answer.body.size())) });
        post_to_ui([guarded, reply] { MediaSchemeHandler::answer(*guarded, *reply); });
    });
}

void MediaSchemeHandler::answer(QPointer<QWebEngineUrlRequestJob> const& job, Reply const& reply)
{
    if (!job)
        return;
    if (auto failure = scheme_failure(reply.status)) {
        job->fail(*failure);
        return;
    }
    auto* buffer = new QBuffer(job.data());
    buffer->setData(reply.body);
    buffer->open(QIODevice::ReadOnly);
    job->reply(reply.content_type, buffer);
}
