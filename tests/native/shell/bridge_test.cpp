// The page bridge's way around the web channel for large strings: large answers held for their page
// and gone with it, calls whose large arguments cannot be taken still answered, and nothing the shell
// throws leaving the endpoint.
#include "shell/bridge.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

TEST(BridgeEndpointTest, LargeAnswersWaitForTheirPageAndGoWithIt)
{
    HeldAnswers held;
    auto endpoint = std::make_unique<BridgeEndpoint>([](QString const&, std::vector<std::string>) {}, nullptr, &held, nullptr);
    std::vector<std::pair<QString, QString>> answers;
    std::vector<std::pair<QString, QString>> held_answers;
    QObject::connect(endpoint.get(), &BridgeEndpoint::answer, [&](QString const& header, QString const& text) { answers.emplace_back(header, text); });
    QObject::connect(endpoint.get(), &BridgeEndpoint::answer_held, [&](QString const& header, QString const& refs) { held_answers.emplace_back(header, refs); });

    // Below the threshold the string goes over the channel as it is.
    QByteArray const small = QByteArray("\xef\xbb\xbf" "gr\xc3\xbc\xc3\x9f" "e \xf0\x9f\x98\x80");
    endpoint->deliver(QStringLiteral("small"), std::make_shared<std::string const>(small.toStdString()));
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].first, "small");
    EXPECT_EQ(answers[0].second, QString::fromUtf8(small));
    EXPECT_TRUE(held_answers.empty());

    // From it on, the page is told only the refs to fetch it by.
    QByteArray const large(3 * held_answer_piece / 2, 'z');
    auto const shared = std::make_shared<std::string const>(large.toStdString());
    endpoint->deliver(QStringLiteral("large"), shared);
    endpoint->deliver(QStringLiteral("kept"), shared);
    EXPECT_EQ(answers.size(), 1u);
    ASSERT_EQ(held_answers.size(), 2u);
    EXPECT_EQ(held_answers[0].first, "large");
    QByteArray fetched;
    for (QString const& ref : held_answers[0].second.split(u','))
        fetched += held.take(ref).transform([](HeldPiece const& piece) { return piece.bytes().toByteArray(); }).value_or("(not held)");
    EXPECT_EQ(fetched, large);

    // When the page's endpoint goes, what it was never handed goes too.
    endpoint.reset();
    for (QString const& ref : held_answers[1].second.split(u','))
        EXPECT_FALSE(held.take(ref)) << "held for a page that is gone";
}

TEST(BridgeEndpointTest, CallsWhoseLargeArgumentsCannotBeTakenAreStillReadOnce)
{
    std::vector<std::pair<QString, std::vector<std::string>>> read;
    HeldAnswers held;
    // No page to take anything from: every call reaches the shell once, without its held strings.
    BridgeEndpoint endpoint([&](QString const& header, std::vector<std::string> texts) { read.emplace_back(header, std::move(texts)); }, nullptr, &held, nullptr);
    QString const ref = QStringLiteral("0123456789abcdef0123456789abcdef");
    struct Row {
        char const* what;
        QStringList texts;
        QStringList refs;
    };
    Row const rows[] = {
        { "refs a page would send", { QString(), QStringLiteral("small") }, { QStringLiteral("1572864:") + ref + u',' + ref, QString() } },
        { "a ref that is no ref", { QString() }, { QStringLiteral("9:../../etc") } },
        { "refs without the string's length", { QString() }, { ref + u',' + ref } },
        { "a length too short for its pieces", { QString() }, { QStringLiteral("1:") + ref + u',' + ref } },
        { "a ref beside a text", { QStringLiteral("text") }, { QStringLiteral("70000:") + ref } },
        { "fewer refs than texts", { QString(), QString() }, { QStringLiteral("70000:") + ref } },
    };
    for (auto const& row : rows) {
        SCOPED_TRACE(row.what);
        read.clear();
        endpoint.call_held(QStringLiteral("header"), row.texts, row.refs);
        ASSERT_EQ(read.size(), 1u);
        EXPECT_EQ(read[0].first, "header");
        EXPECT_TRUE(read[0].second.empty()) << "read with strings it could not have";
    }
    // Calls without held strings go straight through, in order.
    read.clear();
    endpoint.call(QStringLiteral("plain"), { QStringLiteral("gr\u00fc\u00dfe \U0001F600") });
    ASSERT_EQ(read.size(), 1u);
    EXPECT_EQ(read[0].second, std::vector<std::string> { "gr\xc3\xbc\xc3\x9f" "e \xf0\x9f\x98\x80" }) << "strings reach the shell as UTF-8";
}

TEST(BridgeEndpointTest, AnExceptionOfTheShellNeverLeavesTheEndpointAndLaterCallsStillArrive)
{
    // What the shell may throw while it reads or runs a request: out of memory, a library's error,
    // something that is no std::exception at all.
    std::vector<std::function<void()>> const throwers = {
        [] { throw std::bad_alloc(); },
        [] { throw std::runtime_error("a library's error"); },
        [] { throw 7; },
    };
    QString const ref = QStringLiteral("0123456789abcdef0123456789abcdef");
    for (std::size_t row = 0; row < throwers.size(); ++row) {
        SCOPED_TRACE(row);
        std::vector<QString> read;
        bool throwing = true;
        HeldAnswers held;
        BridgeEndpoint endpoint(
            [&](QString const& header, std::vector<std::string>) {
                read.push_back(header);
                if (std::exchange(throwing, false))
                    throwers[row]();
            },
            nullptr, &held, nullptr);
        EXPECT_NO_THROW(endpoint.call(QStringLiteral("first"), { QStringLiteral("text") }));
        throwing = true;
        EXPECT_NO_THROW(endpoint.call_held(QStringLiteral("held"), { QString() }, { QStringLiteral("70000:") + ref }));
        throwing = true;
        EXPECT_NO_THROW(endpoint.call_held(QStringLiteral("unreadable"), { QString() }, { QStringLiteral("9:../../etc") }));
        endpoint.call(QStringLiteral("after"), {});
        EXPECT_EQ(read, (std::vector<QString> { "first", "held", "unreadable", "after" }));
    }
}
