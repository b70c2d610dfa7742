#include "shell/page_process_failed.h"

#include "shell/page.h"

#include <QMessageBox>
#include <QPushButton>

// The page process died again and again: loading the pages once more would most likely only end it
// again, so the windows stay as they are and the user chooses.
QMessageBox* show_page_process_failed(QString const& product, bool dark, PageProcessChoices const& choices, std::function<void()> otherwise)
{
    auto* box = new QMessageBox(QMessageBox::Critical, product, product + QStringLiteral("'s windows stopped working."), QMessageBox::NoButton);
    box->setTextFormat(Qt::PlainText);
    box->setInformativeText(QStringLiteral("They stopped three times within a minute, so they are not loaded again. Restart ") + product
        + QStringLiteral(" to go on, or quit it."));
    QPushButton* restart = box->addButton(QStringLiteral("Restart"), QMessageBox::AcceptRole);
    QPushButton* quit = box->addButton(QStringLiteral("Quit"), QMessageBox::RejectRole);
    box->setDefaultButton(restart);
    box->setEscapeButton(quit);
    box->setPalette(page_palette(dark));
    box->setAttribute(Qt::WA_DeleteOnClose);
    QObject::connect(box, &QMessageBox::buttonClicked, box, [choices, otherwise = std::move(otherwise), restart](QAbstractButton* clicked) {
        auto const& choose = clicked == restart ? choices.restart : choices.quit;
        if (choose)
            choose();
        else
            otherwise();
    });
    box->open();
    return box;
}
