#include "shell/app_scheme.h"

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

AppSchemeHandler::AppSchemeHandler(AppContext const& context, QObject* parent)
    : QWebEngineUrlSchemeHandler(parent)
    , m_context(context)
{
}

void AppSchemeHandler::requestStarted(QWebEngineUrlRequestJob* job)
{
    QUrl const url = job->requestUrl();
    if (!app_origin::contains(url) || job->requestMethod() != "GET") {
        job->fail(QWebEngineUrlRequestJob::RequestDenied);
        return;
    }
    ServedAsset served = serve_app_path(m_context, url.path(QUrl::FullyDecoded).toStdString());
    auto* buffer = new QBuffer(job);
    buffer->setData(QByteArray(served.body.data(), static_cast<qsizetype>(served.body.size())));
    buffer->open(QIODevice::ReadOnly);
    job->reply(QByteArray::fromStdString(served.mime_type), buffer);
}
