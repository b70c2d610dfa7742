// The document-start script: the page script embedded byte for byte, and run with the window's
// settings as one JSON argument, whatever the label holds.
#include "shell/bridge.h"
#include "shell/bridge_script.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

TEST(BridgeScriptTest, EmbedsThePageScriptAndCallsItWithTheSettings)
{
    std::ifstream file(VORN_SOURCE_DIR "/src/shell/bridge_page.js", std::ios::binary);
    std::string const source { std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>() };
    ASSERT_FALSE(source.empty());
    // The embedded copy must equal the current contents of bridge_page.js, byte for byte.
    EXPECT_EQ(bridge_page_source(), source) << "the embedded script is the file as it is now";

    struct Case {
        QString label;
        QString theme;
    };
    // The second label holds a quote, a parenthesis, a semicolon, slashes, a newline and U+2028,
    // with a null theme; both must come back unchanged from the JSON argument.
    for (auto const& [label, theme] : { Case { QStringLiteral("chat-ann"), QStringLiteral("dark") }, Case { QStringLiteral("chat-\");alert(1);//\n\u2028"), QString() } }) {
        SCOPED_TRACE(label.toStdString());
        QString const script = bridge_script(label, theme);
        QString const page = QString::fromStdString(source);
        // The script is split at the page source: the part before it must mention QWebChannel, and
        // the part after must be exactly "(", the JSON, then ");\n".
        qsizetype const at = script.indexOf(page);
        ASSERT_GE(at, 0) << "the page script follows the web channel client";
        EXPECT_TRUE(script.left(at).contains(QStringLiteral("QWebChannel")));
        QString call = script.mid(at + page.size());
        ASSERT_TRUE(call.startsWith(u'(') && call.endsWith(QStringLiteral(");\n"))) << call.toStdString();
        QJsonParseError error {};
        // mid(1, size - 4) drops the leading "(" and the trailing ");\n", so "({...});\n" leaves
        // "{...}".
        QJsonDocument const settings = QJsonDocument::fromJson(call.mid(1, call.size() - 4).toUtf8(), &error);
        ASSERT_EQ(error.error, QJsonParseError::NoError) << "the one argument is a JSON object";
        QJsonObject const object = settings.object();
        EXPECT_EQ(object.value("label").toString(), label);
        EXPECT_EQ(object.value("theme").toString(), theme);
        // A null QString theme must still arrive as a JSON string, not as null.
        EXPECT_TRUE(object.value("theme").isString());
        EXPECT_EQ(object.value("heldFrom").toInteger(), held_text_from);
        EXPECT_EQ(object.value("heldPiece").toInteger(), held_text_piece);
        // heldAt only has to end with held_answer_path, while the two size fields must equal the
        // shell's constants exactly.
        EXPECT_TRUE(object.value("heldAt").toString().endsWith(QString::fromLatin1(held_answer_path)));
    }
}
