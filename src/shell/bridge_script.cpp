#include "shell/bridge_script.h"

#include "shell/app_scheme.h"
#include "shell/bridge.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

QString bridge_script(QString const& label, QString const& theme)
{
    // Qt's web channel client ships inside Qt as a resource; it is read from there, never copied.
    QFile client(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
    QString script;
    if (client.open(QIODevice::ReadOnly))
        script = QString::fromUtf8(client.readAll());
    // The page script is one function expression; its call, with the settings as a JSON object,
    // goes on a line of its own so that a comment behind the function cannot swallow it.
    QJsonObject const settings {
        { QStringLiteral("label"), label },
        { QStringLiteral("theme"), theme },
        { QStringLiteral("heldFrom"), double(held_text_from) },
        { QStringLiteral("heldPiece"), double(held_text_piece) },
        { QStringLiteral("heldAt"), app_origin::url(QString::fromLatin1(held_answer_path)).toString() },
    };
    std::string_view const page = bridge_page_source();
    return script + QStringLiteral("\n") + QString::fromUtf8(page.data(), qsizetype(page.size())) + QStringLiteral("(")
        + QString::fromUtf8(QJsonDocument(settings).toJson(QJsonDocument::Compact)) + QStringLiteral(");\n");
}
