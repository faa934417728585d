/*
 * Asks the user before a quit and carries out the answer once. The constructor lays out the text
 * and two buttons from the target and mode; Cancel and Escape lead to the cancel callback, while
 * the action button leads to confirm, which finds a client, asks it for a fresh session and
 * reports a single result. A client handed in is preferred; otherwise the shared maker set through
 * setLiveClient supplies one. The view does not hide itself, so its owner must act on the
 * callbacks.
 */
#include "health/activity/ActivityQuitConfirmation.h"

#include "health/activity/ProcessText.h"
#include "platform/Look.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QVBoxLayout>

namespace molvik {

namespace {

// A function-local static is built on first use, so the maker can be set at any point in start-up
// without depending on the order of static initialisation. It is empty until setLiveClient fills
// it.
std::function<ActivityQuitClient()>& liveClient()
{
    static std::function<ActivityQuitClient()> make;
    return make;
}

} // namespace

ActivityPreferredButton::ActivityPreferredButton(const QString& text, QWidget* parent) : QPushButton(text, parent)
{
    setFixedHeight(28);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // The pressed shade is the same coral with alpha 199 of 255, about 78 percent.
    setStyleSheet(QStringLiteral("QPushButton { background: %1; color: black; font-size: 13px; font-weight: 600;"
                                 " border: none; border-radius: 8px; padding: 0 14px; }"
                                 "QPushButton:pressed { background: %2; }"
                                 "QPushButton:focus { border: 2px solid white; }")
                      .arg(look::css(look::coral()), look::css(QColor(look::coral().red(), look::coral().green(),
                                                                         look::coral().blue(), 199))));
}

void ActivityQuitConfirmation::setLiveClient(std::function<ActivityQuitClient()> make)
{
    liveClient() = std::move(make);
}

ActivityQuitConfirmation::ActivityQuitConfirmation(ActivityQuitTarget target, ActivityQuitClient::Mode mode,
                                                   std::optional<ActivityQuitClient> client,
                                                   std::function<void()> onCancel,
                                                   std::function<void(ActivityQuitClient::Result)> onResult,
                                                   QWidget* parent)
    : QWidget(parent),
      m_target(std::move(target)),
      m_mode(mode),
      m_client(std::move(client)),
      m_onCancel(std::move(onCancel)),
      m_onResult(std::move(onResult))
{
    const bool force = mode == ActivityQuitClient::Mode::forceQuit;
    const QString verb = ActivityQuitClient::rawValue(mode);
    // The target parameter has been moved from by now, so the body must read m_target instead.
    const QString name = displayText(m_target.name);

    setFixedWidth(300);
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(18, 18, 18, 18);
    stack->setSpacing(14);

    auto* titleRow = new QHBoxLayout;
    titleRow->setSpacing(10);
    titleRow->setAlignment(Qt::AlignTop);
    auto* symbol = new QLabel(this);
    symbol->setPixmap(look::symbol(symbolName(), 18, force ? look::orange() : look::coral()));
    symbol->setAccessibleName(QString());
    titleRow->addWidget(symbol, 0, Qt::AlignTop);
    QLabel* title = look::label(verb + QLatin1Char(' ') + name + QLatin1Char('?'), this, 18, QFont::Bold, Qt::white, true);
    title->setAccessibleDescription(QStringLiteral("heading"));
    titleRow->addWidget(title, 1);
    stack->addLayout(titleRow);

    stack->addWidget(look::label(displayText(m_target.bundleID) + QStringLiteral(" · PID ") +
                                     QString::number(m_target.application.pid),
                                 this, 11, QFont::Normal, look::quiet()));
    stack->addWidget(look::label(force ? QStringLiteral("Force Quit can close every window immediately and discard "
                                                        "unsaved changes. Try Quit first unless the app is unresponsive.")
                                       : QStringLiteral("This asks the entire app to close. Save your work first to "
                                                        "avoid losing unsaved changes."),
                                 this, 13, QFont::Normal, Qt::white, true));

    auto* buttons = new QHBoxLayout;
    m_action = new QPushButton(verb, this);
    m_action->setAccessibleName(verb + QLatin1Char(' ') + name);
    // #ff453a is 255, 69, 58, the same red as activity::red().
    m_action->setStyleSheet(force ? QStringLiteral("color: #ff453a;") : QString());
    m_cancel = new ActivityPreferredButton(QStringLiteral("Cancel"), this);
    m_cancel->setDefault(true);
    buttons->addWidget(m_action);
    buttons->addStretch(1);
    buttons->addWidget(m_cancel);
    stack->addLayout(buttons);

    connect(m_action, &QPushButton::clicked, this, &ActivityQuitConfirmation::confirm);
    connect(m_cancel, &QPushButton::clicked, this, [this] {
        if (m_onCancel)
            m_onCancel();
    });
}

// The constructor calls this too, which works because m_mode is already set by the initialiser
// list.
QString ActivityQuitConfirmation::symbolName() const
{
    return m_mode == ActivityQuitClient::Mode::forceQuit ? QStringLiteral("exclamationmark.triangle.fill")
                                                         : QStringLiteral("macwindow");
}

void ActivityQuitConfirmation::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Focus returns to Cancel at each showing, so a stray Space presses Cancel and not the action.
    m_cancel->setFocus(Qt::OtherFocusReason);
}

void ActivityQuitConfirmation::keyPressEvent(QKeyEvent* event)
{
    // Enter takes the default action, Cancel, wherever the focus is; Escape cancels.
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Escape:
        if (m_onCancel)
            m_onCancel();
        event->accept();
        return;
    default: QWidget::keyPressEvent(event);
    }
}

void ActivityQuitConfirmation::confirm()
{
    if (m_submitted)
        return;
    // Set before anything is asked and never cleared, so a second call returns without sending,
    // even after a refusal.
    m_submitted = true;
    m_action->setEnabled(false);
    m_cancel->setEnabled(false);
    const auto result = [this](ActivityQuitClient::Result r) {
        if (m_onResult)
            m_onResult(r);
    };
    std::optional<ActivityQuitClient> client = m_client;
    // The maker runs only now, at confirmation, and only when no client was given; if it is
    // missing too, client stays empty and the result is unavailable.
    if (!client && liveClient())
        client = liveClient()();
    const auto session = client && client->current ? client->current(m_target) : std::nullopt;
    // Unavailable means no request went out: there was no client, no session, a session for
    // another target or one without a request function.
    if (!session || session->target != m_target || !session->request) {
        result(ActivityQuitClient::Result::unavailable);
        return;
    }
    // The request's true or false becomes requested or refused. Reporting comes last on either
    // path because the owner removes this view on hearing it, so members should not be used
    // afterwards.
    result(session->request(m_mode) ? ActivityQuitClient::Result::requested : ActivityQuitClient::Result::refused);
}

} // namespace molvik
