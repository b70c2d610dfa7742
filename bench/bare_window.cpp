// The reference of the start-up and memory benchmarks: a bare web-engine window, of the buddy list's
// size, loading a one-line page from a custom scheme. Nothing else: no bridge, no store, no network.

#include "page_window.h"

#include <QBuffer>

namespace {

constexpr char scheme_name[] = "bench-page";

}

int main(int argc, char** argv)
{
    bench::register_page_scheme(scheme_name);
    QApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication application(argc, argv);
    auto one_line_page = [](QWebEngineUrlRequestJob* job) {
        auto* body = new QBuffer(job);
        body->setData("<!doctype html><title>bench</title><p>A one-line page.</p>");
        body->open(QIODevice::ReadOnly);
        job->reply("text/html", body);
    };
    return bench::show_page_window(application, scheme_name, one_line_page, QSize(300, 620), QUrl(QStringLiteral("bench-page://localhost/index.html")));
}
