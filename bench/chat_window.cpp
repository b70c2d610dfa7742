// The reference of the chat benchmark: a bare web-engine window of a conversation window's size,
// started with the program's own engine switches and window drawing, showing one page that does
// what a conversation shows while chatting (bench/chat_reference.html) and nothing else: no bridge,
// no store, no network, no second window.

#include "page_window.h"

#include "shell/app_scheme.h"
#include "shell/graphics.h"

#include <QFile>

namespace {

constexpr char scheme_name[] = "bench-chat";

}

int main(int argc, char** argv)
{
    bench::register_page_scheme(scheme_name);
    add_web_engine_switches();
    QApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication application(argc, argv);
    choose_window_drawing();
    auto chat_page = [](QWebEngineUrlRequestJob* job) {
        auto* page = new QFile(QStringLiteral(":/chat_reference.html"), job);
        if (!page->open(QIODevice::ReadOnly)) {
            job->fail(QWebEngineUrlRequestJob::UrlNotFound);
            return;
        }
        job->reply("text/html", page);
    };
    // A conversation window's size as the buddy list opens it.
    return bench::show_page_window(application, scheme_name, chat_page, QSize(400, 500), QUrl(QStringLiteral("bench-chat://localhost/chat.html")));
}
