/*
 * Turns the helper's state into one section of the sheet and keeps its widgets in step with it.
 * results() and content() work out what to show as plain values, without touching a widget. The
 * widgets are made once in build(); from then on sync() takes a new Content from the helper's
 * state and only shows, hides and refills them. A click goes to the helper and changes nothing
 * here by itself: the section moves on when the helper signals a change and sync() runs again.
 */
#include "remote/mac/signin/LoginWindowSetup.h"

#include "platform/Look.h"
#include "platform/Spinner.h"
#include "remote/mac/hub/RemoteHostSetup.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QVBoxLayout>

namespace molvik {

namespace loginwindow {

// These texts are also keys: content() lists the ones it wants and sync() shows a button when its
// own text is in that list. A button must therefore keep the text it was built with.
const QString kInstall = QStringLiteral("Install helper…");
const QString kUpdate = QStringLiteral("Update helper…");
const QString kConnect = QStringLiteral("Set up connecting…");
const QString kRemove = QStringLiteral("Remove…");

Results results(const LoginWindowHost::Report& report)
{
    Results r;
    // Only ok earns the check; blank, denied, failed and noDisplay all give the cross.
    r.screen = {QStringLiteral("Sees the screen"), report.capture == LoginWindowHost::Report::Capture::ok};
    r.input = {QStringLiteral("Keyboard and mouse"), report.postEvents};
    // The time is converted before the day is taken, as the two can differ: a check at 23:30 UTC
    // falls on the next day for a user two hours ahead.
    r.date = QLocale().toString(report.checked.toLocalTime().date(), QLocale::ShortFormat);
    // The screen comes first: when both marks fail, only its hint is given, and the one about
    // input appears once the screen can be read.
    if (!r.screen.ok)
        r.hint = QStringLiteral("Use an X11 greeter whose screen Molvik’s agent can read, then sign out once more.");
    else if (!r.input.ok)
        r.hint = QStringLiteral("Turn on the XTEST extension in the greeter’s X server, then sign out once more.");
    return r;
}

Content content(const LoginWindowHelper::State& state, bool connects, const std::optional<QString>& error)
{
    using Kind = LoginWindowHelper::State::Kind;
    Content c;
    if (state.kind == Kind::unavailable)
        return c;
    c.shown = true;
    switch (state.kind) {
    case Kind::notInstalled:
        c.buttons = {kInstall};
        c.text = QStringLiteral("Lets you reach this computer’s sign-in screen from your other devices when nobody is "
                                "signed in. The system asks for an administrator password.");
        break;
    case Kind::outdated:
        c.buttons = {kUpdate, kRemove};
        c.text = QStringLiteral("The helper is from a different version of Molvik. Update it to match.");
        // An outdated helper's last result still counts, next to the request to update, but only
        // if it was made with nobody signed in.
        if (state.report && state.report->signedOut)
            c.results = results(*state.report);
        break;
    case Kind::waiting:
    case Kind::checked:
        // Connecting is offered while it is not yet set up. The append order is the order in the
        // row: kConnect, then kRemove.
        if (!connects)
            c.buttons.append(kConnect);
        c.buttons.append(kRemove);
        // These two states show either the results or the sentence, not both. A waiting helper
        // gets the sentence even if a report is there, and so does a checked one without a report.
        if (state.kind == Kind::checked && state.report)
            c.results = results(*state.report);
        else
            c.text = QStringLiteral("Installed. Sign out of your desktop, wait a minute at the sign-in screen, then "
                                    "sign back in to see the result.");
        break;
    case Kind::unavailable: break;
    }
    if (state.kind != Kind::notInstalled)
        c.connecting = connects ? QStringLiteral("When nobody is signed in, this computer appears in My computers on "
                                                 "your other devices. You still type its password to sign in.")
                                : QStringLiteral("Checking only for now. Connecting needs you signed in to Quenvarlin "
                                                 "and an up-to-date Remote service.");
    c.error = error;
    return c;
}

} // namespace loginwindow

LoginWindowSetup::LoginWindowSetup(LoginWindowHelper& helper, Clock& clock, QWidget* parent)
    : QWidget(parent), m_helper(&helper)
{
    build(clock);
}

LoginWindowSetup::~LoginWindowSetup() = default;

// Makes the widgets once, in the order they appear from top to bottom. The connections to the
// helper's changes and the first sync() come last, because sync() needs all the widget members
// set.
void LoginWindowSetup::build(Clock& clock)
{
    setObjectName(QStringLiteral("loginWindowSetup"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(12);
    outer->addWidget(hostsetup::divider(this));
    auto* stack = new QVBoxLayout;
    stack->setSpacing(6);
    outer->addLayout(stack);

    // The spinner and the four buttons are children of this widget, so sync() can disable the
    // whole row with one call while the helper is busy.
    m_header = new QWidget(this);
    m_header->setObjectName(QStringLiteral("signInHeader"));
    auto* row = new QHBoxLayout(m_header);
    row->setContentsMargins(0, 0, 0, 0);
    auto* icon = new QLabel(m_header);
    icon->setPixmap(look::symbol(QStringLiteral("lock.display"), 16, Qt::white));
    row->addWidget(icon);
    row->addWidget(look::label(QStringLiteral("Sign-in screen"), m_header, 13, QFont::DemiBold, Qt::white));
    QLabel* badge = look::label(QStringLiteral("TEST"), m_header, 10, QFont::Bold, Qt::white);
    badge->setObjectName(QStringLiteral("testBadge"));
    badge->setStyleSheet(QStringLiteral("QLabel { background: %1; border-radius: 7px; padding: 2px 5px; }")
                             .arg(look::css(look::surface())));
    row->addWidget(badge);
    row->addStretch(1);
    m_spinner = new Spinner(clock, m_header);
    m_spinner->setObjectName(QStringLiteral("signInProgress"));
    row->addWidget(m_spinner);
    // Adds to the row in call order, so the calls below fix the buttons' places; sync() changes
    // only which are visible. With autoDefault off, a button is not pressed by Enter in a
    // surrounding dialog.
    auto button = [this, row](const QString& name, const QString& text) {
        auto* b = new QPushButton(text, m_header);
        b->setObjectName(name);
        b->setAutoDefault(false);
        row->addWidget(b);
        return b;
    };
    m_install = button(QStringLiteral("installHelper"), loginwindow::kInstall);
    m_update = button(QStringLiteral("updateHelper"), loginwindow::kUpdate);
    m_connect = button(QStringLiteral("setUpConnecting"), loginwindow::kConnect);
    m_remove = button(QStringLiteral("removeHelper"), loginwindow::kRemove);
    // "Set up connecting…" is the same install: it enrols when it can.
    for (QPushButton* b : {m_install, m_update, m_connect})
        connect(b, &QPushButton::clicked, this, [this] { m_helper->install(); });
    connect(m_remove, &QPushButton::clicked, this, [this] { m_helper->remove(); });
    stack->addWidget(m_header);

    m_text = callout(QStringLiteral("signInText"));
    stack->addWidget(m_text);
    m_results = new QWidget(this);
    m_results->setObjectName(QStringLiteral("signInResults"));
    auto* block = new QVBoxLayout(m_results);
    block->setContentsMargins(0, 0, 0, 0);
    block->setSpacing(6);
    auto* marks = new QHBoxLayout;
    marks->setSpacing(14);
    m_screen = mark(m_results, QStringLiteral("seesScreen"));
    m_input = mark(m_results, QStringLiteral("keyboardAndMouse"));
    for (const MarkView* view : {&m_screen, &m_input}) {
        auto* pair = new QHBoxLayout;
        pair->setSpacing(4);
        pair->addWidget(view->icon);
        pair->addWidget(view->text);
        marks->addLayout(pair);
    }
    marks->addStretch(1);
    m_date = look::label({}, m_results, 12, QFont::Normal, look::quiet());
    m_date->setObjectName(QStringLiteral("checkedDate"));
    marks->addWidget(m_date);
    block->addLayout(marks);
    m_hint = look::label({}, m_results, 12, QFont::Normal, look::quiet(), true);
    m_hint->setObjectName(QStringLiteral("signInHint"));
    block->addWidget(m_hint);
    stack->addWidget(m_results);
    m_connecting = callout(QStringLiteral("signInConnecting"));
    stack->addWidget(m_connecting);
    m_error = look::label({}, this, 12, QFont::Normal, look::coral(), true);
    m_error->setObjectName(QStringLiteral("signInError"));
    stack->addWidget(m_error);

    connect(m_helper, &Observable::changed, this, &LoginWindowSetup::sync);
    // What the user changed at the greeter shows on coming back.
    if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        connect(app, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
            if (state == Qt::ApplicationActive)
                m_helper->refresh();
        });
    sync();
}

QLabel* LoginWindowSetup::callout(const QString& name)
{
    QLabel* label = look::label({}, this, 12, QFont::Normal, look::quiet(), true);
    label->setObjectName(name);
    return label;
}

LoginWindowSetup::MarkView LoginWindowSetup::mark(QWidget* parent, const QString& name)
{
    MarkView view;
    view.icon = new QLabel(parent);
    view.icon->setObjectName(name + QStringLiteral("Icon"));
    view.text = look::label({}, parent, 12, QFont::Normal, look::mint());
    view.text->setObjectName(name);
    return view;
}

void LoginWindowSetup::showMark(MarkView& view, const loginwindow::Mark& mark)
{
    const QColor color = mark.ok ? look::mint() : look::coral();
    view.icon->setPixmap(
        look::symbol(mark.ok ? QStringLiteral("checkmark.circle.fill") : QStringLiteral("xmark.circle.fill"), 14, color));
    view.text->setText(mark.text);
    QPalette palette = view.text->palette();
    palette.setColor(QPalette::WindowText, color);
    view.text->setPalette(palette);
}

void LoginWindowSetup::sync()
{
    m_rereading.run([this] {
        const LoginWindowHelper& helper = *m_helper;
        // One snapshot for the whole pass: the texts and choices below come from m_content, which
        // shown() also returns. Only busy is read from the helper directly.
        m_content = loginwindow::content(helper.state(), helper.connects(), helper.error());
        setVisible(m_content.shown);
        m_header->setEnabled(!helper.busy());
        m_spinner->setVisible(helper.busy());
        // The button's own text is the key looked up; for a checked helper that connects, only
        // kRemove is listed and the other three hide.
        m_install->setVisible(m_content.buttons.contains(m_install->text()));
        m_update->setVisible(m_content.buttons.contains(m_update->text()));
        m_connect->setVisible(m_content.buttons.contains(m_connect->text()));
        m_remove->setVisible(m_content.buttons.contains(m_remove->text()));
        // An absent part hides its label and empties it too, so no old text is left behind.
        m_text->setVisible(m_content.text.has_value());
        m_text->setText(m_content.text.value_or(QString()));
        m_results->setVisible(m_content.results.has_value());
        // Without results the marks and the date keep their old values, unseen inside the hidden
        // block. They are rewritten in the same pass that shows it again, before anything can be
        // painted.
        if (m_content.results) {
            showMark(m_screen, m_content.results->screen);
            showMark(m_input, m_content.results->input);
            m_date->setText(m_content.results->date);
            m_hint->setVisible(m_content.results->hint.has_value());
            m_hint->setText(m_content.results->hint.value_or(QString()));
        }
        m_connecting->setVisible(m_content.connecting.has_value());
        m_connecting->setText(m_content.connecting.value_or(QString()));
        m_error->setVisible(m_content.error.has_value());
        m_error->setText(m_content.error.value_or(QString()));
    });
}

} // namespace molvik
