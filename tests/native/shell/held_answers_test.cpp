// Large answers held for their page: in pieces that end between characters, join to the whole and
// are handed out once.
#include "shell/held_answers.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>

namespace {

std::string repeated(std::string_view unit, std::size_t bytes)
{
    std::string text;
    while (text.size() < bytes)
        text += unit;
    return text;
}

} // namespace

TEST(HeldAnswersTest, PiecesEndBetweenCharactersJoinToTheWholeAndAreHandedOutOnce)
{
    struct Row {
        char const* what;
        std::string body;
        bool utf8; // every piece starts a character
    };
    std::size_t const piece = std::size_t(held_answer_piece);
    Row const rows[] = {
        { "ASCII in whole pieces", std::string(3 * piece, 'a'), true },
        { "a short last piece", std::string(piece + 5, 'b'), true },
        // One byte in front shifts every three- and four-byte character across the pieces' ends.
        { "three-byte characters across the ends", "x" + repeated("\xe2\x82\xac", 2 * piece + 7), true },
        { "four-byte characters across the ends", "xy" + repeated("\xf0\x9d\x84\x9e", 2 * piece + 3), true },
        { "a byte-order mark first", "\xef\xbb\xbf" + repeated("gr\xc3\xbc\xc3\x9f" "e", piece + 1), true },
        { "no character starts anywhere", std::string(piece + 9, '\x80'), false },
    };
    HeldAnswers held;
    int owner = 0;
    for (auto const& row : rows) {
        SCOPED_TRACE(row.what);
        QByteArray body = QByteArray::fromStdString(row.body);
        QStringList refs = held.hold(std::make_shared<std::string const>(row.body), reinterpret_cast<BridgeEndpoint const*>(&owner));
        ASSERT_GE(refs.size(), 2);
        QByteArray joined;
        for (QString const& marked : refs) {
            // A piece that starts with a byte-order mark has its ref marked, so the page puts it back.
            QStringView ref = marked.startsWith(u'+') ? QStringView(marked).mid(1) : QStringView(marked);
            EXPECT_EQ(ref.size(), 32);
            std::optional<HeldPiece> taken = held.take(ref);
            ASSERT_TRUE(taken);
            QByteArrayView bytes = taken->bytes();
            EXPECT_EQ(marked.startsWith(u'+'), bytes.startsWith("\xef\xbb\xbf"));
            EXPECT_LE(bytes.size(), held_answer_piece);
            EXPECT_FALSE(bytes.isEmpty());
            if (row.utf8) {
                EXPECT_NE(static_cast<unsigned char>(bytes.front()) & 0xC0, 0x80) << "a piece starts inside a character";
            }
            joined += bytes;
            EXPECT_FALSE(held.take(ref)) << "handed out twice";
        }
        EXPECT_EQ(joined, body);
    }
    EXPECT_FALSE(held.take(QStringLiteral("0123456789abcdef0123456789abcdef")));
    EXPECT_FALSE(held.take(QString()));
}
