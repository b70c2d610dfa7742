#pragma once

#include <QObject>

#include <functional>
#include <memory>

class QSocketNotifier;

// The system's ways of asking the application to end: SIGTERM, SIGINT and SIGHUP, the session
// manager's end of session and the platform's quit request. Each reaches `on_request` on the main
// thread, from the event loop; the signal handler itself only writes one byte into a pipe.
class QuitSources final : public QObject {
public:
    // Installs the signal handlers; at most one instance may exist. Answers null when the pipe
    // cannot be made (the signals then keep their default action).
    static std::unique_ptr<QuitSources> install(std::function<void()> on_request);
    ~QuitSources() override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QuitSources(int read_end, std::function<void()> on_request);
    void drain();

    int m_read_end;
    QSocketNotifier* m_notifier = nullptr;
    std::function<void()> m_on_request;
};
