/*
 * Builds confirmation alerts, tells how they were closed, and swaps the content of a scroll area
 * while keeping its position.
 */
#include "library/ViewParts.h"

#include <QLabel>
#include <QPushButton>
#include <QScrollBar>

namespace molvik {

namespace {
const char* const kAction = "molvikAction";
}

QMessageBox* confirmation(QWidget* parent, const QString& title, const QString& message, const QString& action)
{
    auto* box = new QMessageBox(QMessageBox::Warning, title, title, QMessageBox::NoButton, parent);
    box->setInformativeText(message);
    box->addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
    QPushButton* act = box->addButton(action, QMessageBox::DestructiveRole);
    box->setProperty(kAction, QVariant::fromValue(static_cast<QObject*>(act)));
    // Runs after the texts are set, so that the informative text's label exists and is covered
    // too.
    for (QLabel* label : box->findChildren<QLabel*>())
        label->setTextFormat(Qt::PlainText);
    box->setWindowModality(Qt::WindowModal);
    box->setAttribute(Qt::WA_DeleteOnClose);
    return box;
}

bool confirmed(const QMessageBox* box)
{
    const QObject* act = box->property(kAction).value<QObject*>();
    // Without the null test, a box lacking the property and closed without a click would count as
    // confirmed.
    return act && box->clickedButton() == act;
}

void replaceScrolled(QScrollArea* area, QWidget* content)
{
    const int scrolled = area->verticalScrollBar()->value();
    // Taken out first, because setWidget would delete the old content at once.
    if (QWidget* old = area->takeWidget())
        old->deleteLater();
    area->setWidget(content);
    area->verticalScrollBar()->setValue(scrolled);
}

} // namespace molvik
