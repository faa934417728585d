/*
 * Shows the person at this computer who is connecting and lets them answer or end it. The consent
 * card reads the session once when built and replies through approve or end. RemoteSharingStatus
 * holds the sharing bar and the microphone indicator: on a change of the session it rereads the
 * name and state and pushes them down to both. The indicator also follows the voice by itself,
 * since a microphone can start or stop while the rest stays the same.
 */
#include "remote/mac/host/RemoteSharing.h"

#include "platform/DisplayText.h"
#include "platform/Look.h"
#include "platform/Symbols.h"
#include "remote/protocol/RemoteSession.h"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace molvik {

using Phase = RemoteSession::Phase;

namespace {

// Sizes are in pixels, not points, to fit the fixed pixel widths and heights used throughout.
QFont sized(int pixelSize, QFont::Weight weight)
{
    QFont f;
    f.setPixelSize(pixelSize);
    f.setWeight(weight);
    return f;
}

QPushButton* largeButton(const QString& text, QWidget* parent)
{
    auto* button = new QPushButton(text, parent);
    button->setMinimumHeight(32);
    button->setFont(sized(13, QFont::Medium));
    return button;
}

} // namespace

// The card keeps a reference to the session, which must outlive it. Name, request and buttons are
// fixed here; a later change of the session does not alter them.
BrowserGuestConsent::BrowserGuestConsent(RemoteSession& session, bool canControl, const QString& displayName,
                                         QWidget* parent)
    : QWidget(parent), m_session(session)
{
    setObjectName(QStringLiteral("browserGuestConsent"));
    // Less the two margins of 24, this leaves 380 pixels for the text and the buttons.
    setFixedWidth(428);
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(24, 24, 24, 24);
    stack->setSpacing(14);

    auto* heading = new QHBoxLayout;
    heading->setSpacing(6);
    auto* mark = new QLabel(this);
    mark->setPixmap(Symbols::pixmap(QStringLiteral("rectangle.on.rectangle"), 16, look::coral(), devicePixelRatioF()));
    heading->addWidget(mark);
    heading->addWidget(look::label(QStringLiteral("Molvik Remote"), this, 13, QFont::DemiBold, look::coral()));
    heading->addStretch();
    stack->addLayout(heading);

    auto* who = new QVBoxLayout;
    who->setSpacing(4);
    QLabel* name = look::label(displayText(session.peerName()), this, 22, QFont::Bold, Qt::white, true);
    name->setObjectName(QStringLiteral("consentPeer"));
    // At most two lines of a long name.
    name->setMaximumHeight(QFontMetrics(name->font()).lineSpacing() * 2);
    who->addWidget(name);
    who->addWidget(look::label(QStringLiteral("Guest with your one-time link"), this, 13, QFont::Normal, look::quiet()));
    stack->addLayout(who);

    // Read once, so the request's wording, the note about missing access and the set of buttons
    // agree.
    const bool asksControl = session.control();
    QLabel* request = look::label(requestText(asksControl, displayName), this, 13, QFont::DemiBold, Qt::white, true);
    request->setObjectName(QStringLiteral("consentRequest"));
    stack->addWidget(request);
    stack->addWidget(look::label(QStringLiteral("Approve only if you know who is connecting. They’ll see everything on "
                                                "this display, including notifications, for up to one hour."),
                                 this, 13, QFont::Normal, look::quiet(), true));
    // Explains why a guest who asks for control gets no button for it; Deny and View only remain.
    if (asksControl && !canControl) {
        QLabel* why = look::label(QStringLiteral("Control requires Accessibility access on this computer."), this, 12,
                                  QFont::Normal, Qt::white, true);
        why->setObjectName(QStringLiteral("consentControlMissing"));
        stack->addWidget(why);
    }

    auto* buttons = new QHBoxLayout;
    QPushButton* deny = largeButton(QStringLiteral("Deny"), this);
    deny->setObjectName(QStringLiteral("consentDeny"));
    connect(deny, &QPushButton::clicked, this, [this] { m_session.end(std::nullopt); });
    buttons->addWidget(deny);
    buttons->addStretch();
    QPushButton* view = largeButton(QStringLiteral("View only"), this);
    view->setObjectName(QStringLiteral("consentViewOnly"));
    // Grants viewing alone, also when the guest asked for control.
    connect(view, &QPushButton::clicked, this, [this] { m_session.approve(false); });
    buttons->addWidget(view);
    // Needs both the guest's request and this computer's ability. A guest who asked only to view
    // is not offered more.
    if (asksControl && canControl) {
        QPushButton* allow = largeButton(QStringLiteral("Allow control"), this);
        allow->setObjectName(QStringLiteral("consentAllowControl"));
        // Inside a dialog, Enter presses the default button.
        allow->setDefault(true);
        connect(allow, &QPushButton::clicked, this, [this] { m_session.approve(true); });
        buttons->addWidget(allow);
    }
    stack->addLayout(buttons);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void BrowserGuestConsent::keyPressEvent(QKeyEvent* event)
{
    // Escape is the cancel key: it denies.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        m_session.end(std::nullopt);
        // Returning without the base class leaves the event accepted, so Escape does not travel on
        // to a parent widget. With a modifier held, it takes the ordinary path below.
        return;
    }
    QWidget::keyPressEvent(event);
}

// A view request for a display called Studio reads "Requests a view of “Studio”."; with control,
// the sentence names the control first and the display second.
QString BrowserGuestConsent::requestText(bool control, const QString& displayName)
{
    const QString shown = displayText(displayName);
    if (control)
        return QStringLiteral("Requests control of this computer while viewing “%1”.").arg(shown);
    return QStringLiteral("Requests a view of “%1”.").arg(shown);
}

RemoteHostMicIndicator::RemoteHostMicIndicator(remote::RemoteVoice& voice, QWidget* parent)
    : QWidget(parent), m_voice(voice)
{
    // The stop button and the display picture take turns in this one slot, so its fixed width
    // keeps the bar from shifting when the microphone starts.
    setFixedWidth(18);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_stop = new QToolButton(this);
    m_stop->setObjectName(QStringLiteral("hostMicStop"));
    m_stop->setAutoRaise(true);
    m_stop->setIcon(Symbols::icon(QStringLiteral("mic.fill"), look::orange()));
    m_stop->setIconSize(QSize(14, 14));
    m_stop->setAccessibleName(QStringLiteral("Stop incoming microphone"));
    m_stop->setStyleSheet(QStringLiteral("QToolButton { border: none; background: transparent; }"));
    connect(m_stop, &QToolButton::clicked, this, [this] { m_voice.stop(); });
    layout->addWidget(m_stop);
    m_display = new QLabel(this);
    m_display->setObjectName(QStringLiteral("hostMicDisplay"));
    m_display->setPixmap(Symbols::pixmap(QStringLiteral("display"), 14, look::mint(), devicePixelRatioF()));
    m_display->setAlignment(Qt::AlignCenter);
    layout->addWidget(m_display);
    connect(&m_voice, &Observable::changed, this, &RemoteHostMicIndicator::reread);
    // The signal reports only later changes, so the present state is read once here.
    reread();
}

void RemoteHostMicIndicator::setName(const QString& name)
{
    // Kept because a change of the voice rebuilds the tooltips without being given a name.
    m_name = name;
    reread();
}

void RemoteHostMicIndicator::reread()
{
    const bool active = m_voice.active();
    // Exactly one of the two shows: the stop button while voice comes in, the plain picture
    // otherwise.
    m_stop->setVisible(active);
    m_display->setVisible(!active);
    // Both tooltips are renewed, the hidden one too, so the name is right when the two swap.
    m_stop->setToolTip(QStringLiteral("Stop incoming microphone from ") + m_name);
    m_display->setToolTip(m_name);
}

RemoteSharingBar::RemoteSharingBar(QWidget* indicator, std::function<void()> toggle, std::function<void()> end,
                                   QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("sharingBar"));
    setFixedHeight(32);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(4, 0, 4, 0);
    row->setSpacing(6);

    m_toggle = new QToolButton(this);
    m_toggle->setObjectName(QStringLiteral("sharingToggle"));
    m_toggle->setFixedSize(20, 28);
    m_toggle->setAutoRaise(true);
    m_toggle->setIconSize(QSize(10, 10));
    m_toggle->setStyleSheet(QStringLiteral("QToolButton { border: none; background: transparent; }"));
    // Both callbacks are called without a check, here and for the end button, so the caller must
    // pass real functions.
    connect(m_toggle, &QToolButton::clicked, this, [toggle] { toggle(); });
    row->addWidget(m_toggle);

    // The bar becomes the indicator's parent and so its owner: Qt deletes it with the bar.
    indicator->setParent(this);
    row->addWidget(indicator);

    // This label and the state label stay empty until the first call of present.
    m_name = look::label(QString(), this, 12, QFont::DemiBold, Qt::white);
    m_name->setObjectName(QStringLiteral("sharingName"));
    row->addWidget(m_name);
    m_state = look::label(QString(), this, 11, QFont::Normal, look::white(0.78));
    m_state->setObjectName(QStringLiteral("sharingState"));
    row->addWidget(m_state);

    m_end = new QPushButton(QStringLiteral("End session"), this);
    m_end->setObjectName(QStringLiteral("sharingEnd"));
    m_end->setFont(sized(11, QFont::DemiBold));
    m_end->setFixedHeight(24);
    m_end->setToolTip(QStringLiteral("Disconnect this session and leave Remote available for your devices."));
    // The corner radius of 12 is half the fixed height of 24, which gives the button fully round
    // ends.
    m_end->setStyleSheet(QStringLiteral("QPushButton { color: rgb(255,186,179); background: rgba(255,59,48,51);"
                                        " border: none; border-radius: 12px; padding: 0 10px; }"));
    connect(m_end, &QPushButton::clicked, this, [end] { end(); });
    row->addSpacing(4);
    row->addWidget(m_end);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

// Sets everything that depends on the session or on the collapsed state in one go, so repeated
// calls with the same values give the same bar.
void RemoteSharingBar::present(const QString& name, const QString& state, bool compact)
{
    // The arrow shows what a click will do: right opens a collapsed bar, left closes an open one.
    m_toggle->setIcon(Symbols::icon(compact ? QStringLiteral("chevron.right") : QStringLiteral("chevron.left"),
                                    Qt::white));
    const QString hint = compact ? QStringLiteral("Show connected device") : QStringLiteral("Collapse sharing controls");
    m_toggle->setToolTip(hint);
    m_toggle->setAccessibleName(hint);
    // The name gives way in its middle beyond 136 px.
    m_name->setText(QFontMetrics(m_name->font()).elidedText(name, Qt::ElideMiddle, 136));
    m_name->setMaximumWidth(136);
    m_state->setText(state);
    // Collapsing hides just the two texts; the indicator and the end button stay within reach.
    m_name->setVisible(!compact);
    m_state->setVisible(!compact);
    // Carries the whole name and the state, which may be shortened or hidden in the bar itself.
    setToolTip(name + QStringLiteral(" · ") + state);
    // The size policy is fixed, so the bar has to be resized by hand after its texts change or
    // disappear.
    adjustSize();
}

void RemoteSharingBar::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Half a pixel on each side puts the middle of the 1 px outline inside the widget, so no edge
    // is cut off. At a height of 32 the box is 31 high and the radius 15.5, which makes the ends
    // half circles.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const qreal radius = box.height() / 2;
    QColor fill = QColor::fromRgbF(0.09f, 0.09f, 0.09f, 0.95f);
    painter.setPen(QPen(look::white(0.16), 1));
    painter.setBrush(fill);
    painter.drawRoundedRect(box, radius, radius);
}

RemoteSharingStatus::RemoteSharingStatus(RemoteSession& session, QWidget* parent)
    : QWidget(parent), m_session(session)
{
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // Made without a parent, because the bar adopts it in its constructor.
    m_indicator = new RemoteHostMicIndicator(session.voice());
    m_bar = new RemoteSharingBar(
        m_indicator,
        [this] {
            // Collapsing is a matter of this widget alone; the session is not told, so the bar
            // must be refreshed from here.
            m_compact = !m_compact;
            reread();
        },
        [this] {
            // Only a share that is still under way can be ended from here.
            const Phase phase = m_session.phase();
            // The phase is asked at the moment of the click, so pressing the button on a share
            // that has just ended does nothing.
            if (m_session.presenting() && (phase == Phase::live || phase == Phase::establishing))
                m_session.end(std::nullopt);
        },
        this);
    layout->addWidget(m_bar);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    connect(&m_session, &Observable::changed, this, &RemoteSharingStatus::reread);
    reread();
}

// The order decides: a session that is recovering says "Reconnecting…" even if its phase is
// establishing. The last two texts begin in lower case because they follow the name, as in "Studio
// is viewing".
QString RemoteSharingStatus::stateText(const RemoteSession& session)
{
    if (session.recovering())
        return QStringLiteral("Reconnecting…");
    if (session.phase() == Phase::establishing)
        return QStringLiteral("Connecting…");
    return session.control() ? QStringLiteral("has control") : QStringLiteral("is viewing");
}

void RemoteSharingStatus::reread()
{
    // Prepared once and given to both, so the indicator's tooltip and the bar show the same name.
    const QString name = displayText(m_session.peerName());
    m_indicator->setName(name);
    m_bar->present(name, stateText(m_session), m_compact);
    // Comes after present, which has already resized the bar that this widget wraps.
    adjustSize();
}

} // namespace molvik
