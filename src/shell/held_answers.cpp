#include "shell/held_answers.h"

#include <QRandomGenerator>

#include <algorithm>
#include <string_view>

namespace {

// 128 bits from the system's random source, as 32 hexadecimal digits.
QString random_ref()
{
    quint32 words[4];
    QRandomGenerator::system()->fillRange(words);
    return QString::fromLatin1(QByteArray(reinterpret_cast<char const*>(words), sizeof words).toHex());
}

} // namespace

QStringList HeldAnswers::hold(AnswerText const& body, BridgeEndpoint const* owner)
{
    drop_expired();
    QStringList refs;
    qsizetype const size = qsizetype(body->size());
    for (qsizetype start = 0; start < size;) {
        qsizetype end = std::min(size, start + held_answer_piece);
        // A piece ends before a byte that starts a character, so that each reads as UTF-8 on its own
        // exactly as it would within the whole.
        for (qsizetype back = end; back > start + held_answer_piece / 2 && back < size; --back) {
            if ((static_cast<unsigned char>((*body)[std::size_t(back)]) & 0xC0) != 0x80) {
                end = back;
                break;
            }
        }
        QString ref = random_ref();
        // Every piece shares the one body: nothing of it is copied on the main thread.
        Held& held = m_held[ref] = Held { HeldPiece { body, start, end - start }, owner, {} };
        held.age.start();
        bool const marked = std::string_view(*body).substr(std::size_t(start)).starts_with("\xef\xbb\xbf");
        refs.push_back(marked ? QStringLiteral("+") + ref : std::move(ref));
        start = end;
    }
    return refs;
}

std::optional<HeldPiece> HeldAnswers::take(QStringView ref)
{
    drop_expired();
    auto found = m_held.find(ref);
    if (found == m_held.end())
        return std::nullopt;
    HeldPiece piece = std::move(found->second.piece);
    m_held.erase(found);
    return piece;
}

void HeldAnswers::drop_all_of(BridgeEndpoint const* owner)
{
    std::erase_if(m_held, [owner](auto const& entry) { return entry.second.owner == owner; });
}

void HeldAnswers::drop_expired()
{
    std::erase_if(m_held, [](auto const& entry) { return entry.second.age.hasExpired(held_answer_lifetime_ms); });
}
