#pragma once

#include <QMessageBox>
#include <QScrollArea>
#include <QString>

namespace molvik {

// A window-modal alert asking before a destructive step: a title, a
// message (plain text, it may quote a file's or a service's title), "Cancel"
// and the action's button. It deletes itself once closed.
QMessageBox* confirmation(QWidget* parent, const QString& title, const QString& message, const QString& action);
// Whether the alert was closed by its action's button.
bool confirmed(const QMessageBox* box);

// Puts freshly built content into a scroll area, where it was scrolled to.
// The old content may hold the button whose click rebuilt it: it goes once
// the click is over.
void replaceScrolled(QScrollArea* area, QWidget* content);

} // namespace molvik
