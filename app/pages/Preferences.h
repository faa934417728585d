#pragma once

#include "app/pages/QuietPage.h"

#include <QDialog>
#include <QPointer>

#include <functional>

namespace molvik {

class ActionButton;
class Library;
class Studio;

// The settings page. For now it offers the account window and its close.
class Preferences : public QuietPage {
    Q_OBJECT
public:
    Preferences(Studio& studio, Library& library, QWidget* parent = nullptr);

    // Called by Done; the presenter clears its settings flag.
    std::function<void()> dismiss;
    ActionButton* doneButton() const { return m_done; }
    // Opens the account window as a sheet over this page; off until the
    // shared account object has its backends.
    ActionButton* accountButton() const { return m_account; }
    // The account sheet while it is open.
    QDialog* accountSheet() const { return m_accountSheet.data(); }

private:
    ActionButton* m_done = nullptr;
    ActionButton* m_account = nullptr;
    QPointer<QDialog> m_accountSheet;
};

} // namespace molvik
