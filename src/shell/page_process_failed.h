#pragma once

#include <QString>

#include <functional>

class QMessageBox;
class QObject;

// What the user may choose once the page process has died too often to load the pages again.
struct PageProcessChoices {
    std::function<void()> restart;
    std::function<void()> quit;
};

// Shows the application's own message that its windows stopped working, offering Restart (the
// default) and Quit (also Escape), without holding the event loop: the quit flow and the restart run
// on it. A choice left unset does `otherwise`. The message goes once answered.
QMessageBox* show_page_process_failed(QString const& product, bool dark, PageProcessChoices const& choices, std::function<void()> otherwise);
