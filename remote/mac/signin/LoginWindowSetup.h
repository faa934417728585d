#pragma once

#include "remote/mac/signin/LoginWindowHelper.h"

#include <QString>
#include <QWidget>

#include <memory>
#include <optional>

class QLabel;
class QPushButton;

namespace molvik {

class Clock;

namespace loginwindow {

// The buttons' texts.
extern const QString kInstall;
extern const QString kUpdate;
extern const QString kConnect;
extern const QString kRemove;

// What the section shows for a state; the view lays it out.
struct Mark {
    QString text;
    bool ok = false; // a mint check, else a coral cross
    bool operator==(const Mark&) const = default;
};
struct Results {
    Mark screen;
    Mark input;
    QString date;                // the check's day in the user's locale
    std::optional<QString> hint; // at most one
    bool operator==(const Results&) const = default;
};
Results results(const LoginWindowHost::Report& report);

struct Content {
    bool shown = false;
    QStringList buttons;            // in their order in the row
    std::optional<QString> text;    // the state's sentence
    std::optional<Results> results; // the result block
    std::optional<QString> connecting;
    std::optional<QString> error; // coral
    bool operator==(const Content&) const = default;
};
Content content(const LoginWindowHelper::State& state, bool connects, const std::optional<QString>& error);

} // namespace loginwindow

// The sign-in-screen section of the This computer sheet: installs, updates,
// checks and removes the helper, showing what it found at the greeter.
// Nothing at all shows while the helper is unavailable.
class LoginWindowSetup : public QWidget {
    Q_OBJECT
public:
    // Observes a helper that outlives the view.
    LoginWindowSetup(LoginWindowHelper& helper, Clock& clock, QWidget* parent = nullptr);
    ~LoginWindowSetup() override;

    LoginWindowHelper& helper() const { return *m_helper; }
    const loginwindow::Content& shown() const { return m_content; }

private:
    void build(Clock& clock);
    void sync();
    QLabel* callout(const QString& name);

    LoginWindowHelper* m_helper = nullptr;
    loginwindow::Content m_content;
    Rereading m_rereading;

    QWidget* m_header = nullptr;
    QWidget* m_spinner = nullptr;
    QPushButton* m_install = nullptr;
    QPushButton* m_update = nullptr;
    QPushButton* m_connect = nullptr;
    QPushButton* m_remove = nullptr;
    QLabel* m_text = nullptr;
    QWidget* m_results = nullptr;
    struct MarkView {
        QLabel* icon = nullptr;
        QLabel* text = nullptr;
    };
    MarkView mark(QWidget* parent, const QString& name);
    static void showMark(MarkView& view, const loginwindow::Mark& mark);
    MarkView m_screen;
    MarkView m_input;
    QLabel* m_date = nullptr;
    QLabel* m_hint = nullptr;
    QLabel* m_connecting = nullptr;
    QLabel* m_error = nullptr;
};

} // namespace molvik
