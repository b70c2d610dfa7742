#include "shell/bridge.h"

#include "shell/request.h"
#include "storage/bytes.h"

#include <QJsonValue>
#include <QRegularExpression>
#include <QWebEnginePage>
#include <QWebEngineScript>

#include <algorithm>
#include <cstdio>
#include <exception>

BridgeEndpoint::BridgeEndpoint(RequestHandler handler, QWebEnginePage* page, HeldAnswers* held, QObject* parent)
    : QObject(parent)
    , m_handler(std::move(handler))
    , m_page(page)
    , m_held(held)
{
    if (page) {
        connect(page, &QWebEnginePage::renderProcessTerminated, this, [this] {
            ++m_renderer;
            m_waiting.clear();
            m_taking = false;
            if (m_held)
                m_held->drop_all_of(this);
        });
    }
}

BridgeEndpoint::~BridgeEndpoint()
{
    if (m_held)
        m_held->drop_all_of(this);
}

namespace {

std::vector<std::string> utf8_texts(QStringList const& texts)
{
    std::vector<std::string> out;
    out.reserve(std::size_t(texts.size()));
    for (QString const& text : texts)
        out.push_back(utf8_from_utf16(std::u16string_view(reinterpret_cast<char16_t const*>(text.utf16()), std::size_t(text.size()))));
    return out;
}

// One held string as the page names it: its length in UTF-16 units, then the refs of its pieces.
struct HeldText {
    qsizetype units = 0;
    QStringList pieces;
};

// Runs a step of a page's request so that no exception leaves the Qt slot it runs in (Qt would end
// the program there): the exception is reported, and answers false. A command that was reached has
// been answered by the reply dropped on the way out.
template<typename Step>
bool contained(Step&& step) noexcept
{
    try {
        step();
        return true;
    } catch (std::exception const& error) {
        std::fprintf(stderr, "a request of a page failed: %s\n", error.what());
    } catch (...) {
        std::fprintf(stderr, "a request of a page failed\n");
    }
    return false;
}

std::optional<HeldText> read_held_text(QString const& refs)
{
    static QRegularExpression const form(QStringLiteral("^([0-9]{1,10}):([0-9a-f]{32}(,[0-9a-f]{32})*)$"));
    auto match = form.match(refs);
    if (!match.hasMatch())
        return std::nullopt;
    return HeldText { match.captured(1).toLongLong(), match.captured(2).split(u',') };
}

} // namespace

void BridgeEndpoint::call(QString const& header, QStringList const& texts)
{
    contained([&] {
        if (m_taking)
            m_waiting.push_back(Call { header, texts, {} });
        else
            m_handler(header, utf8_texts(texts));
    });
}

void BridgeEndpoint::call_held(QString const& header, QStringList const& texts, QStringList const& refs)
{
    if (contained([&] { m_waiting.push_back(Call { header, texts, refs }); }) && !m_taking)
        contained([this] { take_next(); });
}

void BridgeEndpoint::hand_over(QString const& header, std::vector<std::string> texts)
{
    contained([&] { m_handler(header, std::move(texts)); });
}

void BridgeEndpoint::take_next()
{
    while (!m_waiting.empty()) {
        Call call = std::move(m_waiting.front());
        m_waiting.pop_front();
        // Each large string is held in pieces, one ref each; `owner` is the string a piece belongs to.
        QStringList pieces;
        std::vector<std::size_t> owner;
        std::vector<qsizetype> units(std::size_t(call.texts.size()), 0);
        qsizetype all_units = 0;
        bool well_formed = call.refs.size() == call.texts.size();
        for (qsizetype i = 0; well_formed && i < call.refs.size(); ++i) {
            if (call.refs[i].isEmpty())
                continue;
            auto held = read_held_text(call.refs[i]);
            well_formed = held && call.texts[i].isEmpty() && held->units >= held->pieces.size();
            // A call's large strings together are no longer than the largest document a page keeps
            // (UTF-8 has at least one byte per UTF-16 unit), so a length the page made up cannot have
            // the shell set aside room beyond that.
            all_units += well_formed ? held->units : 0;
            well_formed = well_formed && all_units <= qsizetype(limits::document_bytes);
            if (!well_formed)
                break;
            units[std::size_t(i)] = held->units;
            for (QString const& piece : held->pieces) {
                pieces.push_back(piece);
                owner.push_back(std::size_t(i));
            }
        }
        if (!well_formed) {
            // Strings that cannot be taken: the request is read without them and refused for that.
            hand_over(call.header, {});
            continue;
        }
        if (pieces.isEmpty() || !m_page) {
            contained([&] { m_handler(call.header, pieces.isEmpty() ? utf8_texts(call.texts) : std::vector<std::string> {}); });
            continue;
        }
        // Every piece is asked for at once, so that the page hands over one while the shell makes the
        // one before UTF-8 onto the end of its string (room for the longest it can be is set aside
        // first, so the string never moves). The engine answers in the order it was asked; a piece
        // that came early would wait for those before it. The call goes on when the last has come.
        struct Taking {
            QString header;
            std::vector<std::string> texts;
            std::vector<qsizetype> units; // each string's length in UTF-16 units, as the page gave it
            std::vector<std::size_t> owner;
            std::map<std::size_t, QString> early;
            std::size_t next = 0;
            std::size_t answered = 0;
            bool complete = true;
        };
        std::shared_ptr<Taking> taking;
        bool room = contained([&] {
            taking = std::make_shared<Taking>(Taking { call.header, utf8_texts(call.texts), std::move(units), std::move(owner), {} });
            for (std::size_t i = 0; i < taking->texts.size(); ++i) {
                if (taking->units[i] > 0)
                    taking->texts[i].reserve(std::size_t(taking->units[i]) * 3);
            }
        });
        if (!room) {
            hand_over(call.header, {});
            continue;
        }
        m_taking = true;
        for (qsizetype at = 0; at < pieces.size(); ++at) {
            QString script = QStringLiteral("window.__vornTransfer.take(\"%1\")").arg(pieces[at]);
            m_page->runJavaScript(script, QWebEngineScript::MainWorld, [self = QPointer(this), renderer = m_renderer, taking, at = std::size_t(at)](QVariant const& piece) {
                if (!self || self->m_renderer != renderer)
                    return;
                Taking& t = *taking;
                bool const kept = contained([&] {
                    if (piece.typeId() != QMetaType::QString)
                        t.complete = false;
                    else if (t.complete)
                        t.early.emplace(at, piece.toString());
                    for (auto found = t.early.find(t.next); t.complete && found != t.early.end(); found = t.early.find(t.next)) {
                        // A piece that starts with a dot came behind one of its own (see `take` in the page).
                        QStringView text = found->second;
                        if (text.startsWith(u'.'))
                            text = text.mid(1);
                        std::size_t string = t.owner[t.next];
                        t.units[string] -= text.size();
                        t.complete = t.units[string] >= 0;
                        append_utf8(t.texts[string], std::u16string_view(reinterpret_cast<char16_t const*>(text.utf16()), std::size_t(text.size())));
                        t.early.erase(found);
                        ++t.next;
                    }
                });
                // A piece that could not be kept leaves the string incomplete.
                t.complete = t.complete && kept;
                if (++t.answered < t.owner.size())
                    return;
                // A string shorter than the page said it was lost something on the way.
                t.complete = t.complete && std::ranges::all_of(t.units, [](qsizetype left) { return left == 0; });
                if (t.complete) {
                    self->hand_over(t.header, std::move(t.texts));
                } else {
                    // The page no longer holds them (it took them itself, or it is another document
                    // now), or they came changed: the request is read without them and refused for
                    // that, so it is still answered.
                    self->hand_over(t.header, {});
                }
                self->m_taking = false;
                contained([&] { self->take_next(); });
            });
        }
        return;
    }
}

void BridgeEndpoint::deliver(QString const& header, AnswerText const& text)
{
    if (!text)
        emit answer(header, QString());
    else if (qsizetype(text->size()) < held_text_from || !m_held)
        emit answer(header, QString::fromUtf8(text->data(), qsizetype(text->size())));
    else
        emit answer_held(header, m_held->hold(text, this).join(u','));
}
