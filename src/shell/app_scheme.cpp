#include "shell/app_scheme.h"

#include "shell/held_answers.h"

#include <QBuffer>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>


QUrl app_origin::url(QString const& path)
{
    QString relative = path.startsWith('/') ? path.mid(1) : path;
    return QUrl(QStringLiteral("%1://%2/").arg(scheme, host) + relative);
}

bool app_origin::contains(QUrl const& url)
{
    return url.scheme() == QLatin1String(scheme) && url.host() == QLatin1String(host) && url.port() == -1
        && url.userInfo().isEmpty();
}

void register_url_schemes(QList<QByteArray> const& extra_schemes)
{
    QWebEngineUrlScheme app(app_origin::scheme);
    app.setSyntax(QWebEngineUrlScheme::Syntax::Host);
    app.setFlags(QWebEngineUrlScheme::SecureScheme | QWebEngineUrlScheme::CorsEnabled);
    QWebEngineUrlScheme::registerScheme(app);
    for (auto const& name : extra_schemes) {
        QWebEngineUrlScheme scheme(name);
        // Pages address media as "<scheme>://localhost/<path>".
        scheme.setSyntax(QWebEngineUrlScheme::Syntax::Host);
        scheme.setFlags(QWebEngineUrlScheme::SecureScheme | QWebEngineUrlScheme::CorsEnabled);
        QWebEngineUrlScheme::registerScheme(scheme);
    }
}

void add_web_engine_switches()
{
    // The engine takes its switches from this variable when it is set, the program's arguments
    // left aside; a copy started again by a restart finds the switch there already.
    constexpr char variable[] = "QTWEBENGINE_CHROMIUM_FLAGS";
    QString const per_site = QStringLiteral("--process-per-site");
    QString flags = qEnvironmentVariable(variable);
    if (flags.split(u' ', Qt::SkipEmptyParts).contains(per_site))
        return;
    qputenv(variable, (flags.trimmed().isEmpty() ? per_site : flags.trimmed() + u' ' + per_site).toLocal8Bit());
}

AppSchemeHandler::AppSchemeHandler(AppContext const& context, HeldAnswers& held, QObject* parent)
    : QWebEngineUrlSchemeHandler(parent)
    , m_context(context)
    , m_held(held)
{
}

namespace {

// Serves one piece of a held answer straight out of the whole answer, which it keeps until the
// request is done.
class HeldPieceBuffer final : public QBuffer {
public:
    HeldPieceBuffer(HeldPiece piece, QObject* parent)
        : QBuffer(parent)
        , m_whole(std::move(piece.whole))
    {
        setData(QByteArray::fromRawData(m_whole->data() + piece.from, piece.size));
    }

private:
    AnswerText m_whole;
};

} // namespace

void AppSchemeHandler::requestStarted(QWebEngineUrlRequestJob* job)
{
    QUrl const url = job->requestUrl();
    if (!app_origin::contains(url) || job->requestMethod() != "GET") {
        job->fail(QWebEngineUrlRequestJob::RequestDenied);
        return;
    }
    QString const path = url.path(QUrl::FullyDecoded);
    if (path.startsWith(QLatin1String(held_answer_path))) {
        // Only a page of our own origin asks for an answer, by the ref it alone was told, and only once.
        std::optional<HeldPiece> piece;
        if (app_origin::contains(job->initiator()) && !url.hasQuery())
            piece = m_held.take(QStringView(path).mid(qsizetype(sizeof held_answer_path - 1)));
        if (!piece) {
            job->fail(QWebEngineUrlRequestJob::UrlNotFound);
            return;
        }
        auto* buffer = new HeldPieceBuffer(std::move(*piece), job);
        buffer->open(QIODevice::ReadOnly);
        job->reply(QByteArrayLiteral("text/plain"), buffer);
        return;
    }
    auto* buffer = new QBuffer(job);
    ServedAsset served = serve_app_path(m_context, path.toStdString());
    buffer->setData(QByteArray(served.body.data(), static_cast<qsizetype>(served.body.size())));
    buffer->open(QIODevice::ReadOnly);
    job->reply(QByteArray::fromStdString(served.mime_type), buffer);
}
