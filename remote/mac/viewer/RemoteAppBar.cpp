/*
 * Builds the viewer's controls for sending a microphone and opening apps on the computer at the
 * other end: a voice button with a menu, an app icon, the bar that holds pinned apps, and the
 * dialog that edits those pins. The shortcut, the pins and the Pellucor switch live in
 * UserDefaults, and clicks write there or call into RemoteVoice and RemoteApps. The widgets listen
 * to these same objects and build their contents again when something changes, so a click handler
 * seldom touches the display itself. The objects are held by reference and have to outlive the
 * widgets. A rebuild can start inside a click on the old contents, which is why replaced rows are
 * deleted later.
 */
#include "remote/mac/viewer/RemoteAppBar.h"

#include "platform/DisplayText.h"
#include "platform/Look.h"
#include "platform/Symbols.h"
#include "platform/UserDefaults.h"
#include "remote/protocol/RemoteVoice.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>
#include <QVBoxLayout>

namespace molvik {

using remote::RemoteApp;
using remote::RemotePins;
using Shortcut = RemoteVoiceButton::Shortcut;

namespace {

// White at an alpha of 33 out of 255, about 13 percent, written as style sheet text because it is
// pasted into the sheets of both Pellucor buttons.
const QString kAccent = QStringLiteral("rgba(255,255,255,33)");

// The common base for the buttons here. A later setStyleSheet on the same button replaces this
// sheet as a whole, so callers that restyle repeat "border: none" themselves. The menu-indicator
// rule matters for the microphone button, which keeps this sheet and would otherwise show an arrow
// for its menu.
QToolButton* plainButton(QWidget* parent, const QString& name)
{
    auto* button = new QToolButton(parent);
    button->setObjectName(name);
    button->setAutoRaise(true);
    button->setToolButtonStyle(Qt::ToolButtonIconOnly);
    button->setStyleSheet(QStringLiteral("QToolButton { border: none; background: transparent; }"
                                         "QToolButton::menu-indicator { image: none; width: 0; }"));
    return button;
}

// An alert that clears what it shows however it is dismissed.
QMessageBox* alert(QWidget* parent, const QString& title, const QString& text, const QString& button,
                   std::function<void()> dismissed)
{
    // The box deletes itself once closed, so the returned pointer is good only until then; a
    // caller that keeps it must reset it in dismissed, as showIssue and showNotice do.
    auto* box = new QMessageBox(QMessageBox::NoIcon, title, text, QMessageBox::NoButton, parent);
    // Messages can carry text from elsewhere; plain text keeps Qt from reading any of it as
    // markup.
    box->setTextFormat(Qt::PlainText);
    box->addButton(button, QMessageBox::AcceptRole);
    box->setWindowModality(Qt::WindowModal);
    box->setAttribute(Qt::WA_DeleteOnClose);
    look::applyDark(box);
    QObject::connect(box, &QMessageBox::finished, box, [dismissed] { dismissed(); });
    // open() returns at once instead of running a nested event loop, so the code that raised the
    // alert goes on while it is showing.
    box->open();
    return box;
}

// Takes the pins by value, changes that copy and returns it, so a caller can load, toggle and save
// in one expression.
RemotePins toggled(RemotePins pins, RemoteApp app)
{
    pins.toggle(app);
    return pins;
}

} // namespace

// This order is the order of the rows in the shortcut menu. fromRaw searches the same list, so an
// enumerator left out here could be neither chosen nor read back from the defaults.
std::vector<Shortcut> RemoteVoiceButton::allShortcuts()
{
    return {Shortcut::off,          Shortcut::control,      Shortcut::option,       Shortcut::controlOption,
            Shortcut::controlShift, Shortcut::commandShift, Shortcut::commandOption};
}

// The text stored in the defaults, not only something to show. Changing one of these strings makes
// a choice saved under the old one unreadable, and fromRaw then falls back to Ctrl+Space.
QString RemoteVoiceButton::rawValue(Shortcut shortcut)
{
    switch (shortcut) {
    case Shortcut::off:
        return QStringLiteral("Off");
    case Shortcut::control:
        return QStringLiteral("\u2303 Space");
    case Shortcut::option:
        return QStringLiteral("\u2325 Space");
    case Shortcut::controlOption:
        return QStringLiteral("\u2303\u2325 Space");
    case Shortcut::controlShift:
        return QStringLiteral("\u2303\u21E7 Space");
    case Shortcut::commandShift:
        return QStringLiteral("\u21E7\u2318 Space");
    case Shortcut::commandOption:
        return QStringLiteral("\u2325\u2318 Space");
    }
    return {};
}

// Nothing stored and text that matches no shortcut both give control. Switching the shortcut off
// is a choice of its own: it is stored as "Off" and comes back as off, not as the default.
Shortcut RemoteVoiceButton::fromRaw(const std::optional<QString>& raw)
{
    if (raw)
        for (Shortcut shortcut : allShortcuts())
            if (rawValue(shortcut) == *raw)
                return shortcut;
    return Shortcut::control;
}

Shortcut RemoteVoiceButton::stored(const UserDefaults& defaults)
{
    return fromRaw(defaults.string(QLatin1String(kShortcutKey)));
}

// The key codes handed to RemoteVoice::start, modifiers first and Space last. No value means there
// is nothing to press: Off gives that, and the callers take it as the sign to hide or leave out
// their Pellucor button.
std::optional<QStringList> RemoteVoiceButton::keys(Shortcut shortcut)
{
    switch (shortcut) {
    case Shortcut::off:
        return std::nullopt;
    case Shortcut::control:
        return QStringList{QStringLiteral("ControlLeft"), QStringLiteral("Space")};
    case Shortcut::option:
        return QStringList{QStringLiteral("AltLeft"), QStringLiteral("Space")};
    case Shortcut::controlOption:
        return QStringList{QStringLiteral("ControlLeft"), QStringLiteral("AltLeft"), QStringLiteral("Space")};
    case Shortcut::controlShift:
        return QStringList{QStringLiteral("ControlLeft"), QStringLiteral("ShiftLeft"), QStringLiteral("Space")};
    case Shortcut::commandShift:
        return QStringList{QStringLiteral("ShiftLeft"), QStringLiteral("MetaLeft"), QStringLiteral("Space")};
    case Shortcut::commandOption:
        return QStringList{QStringLiteral("AltLeft"), QStringLiteral("MetaLeft"), QStringLiteral("Space")};
    }
    return std::nullopt;
}

// Derived from keys() so that the words and the keys sent cannot drift apart. For commandShift the
// codes ShiftLeft, MetaLeft, Space become "Shift+Super+Space"; Space has no branch and passes
// through as it is. Off has no keys and shows its stored text, "Off".
QString RemoteVoiceButton::label(Shortcut shortcut)
{
    const std::optional<QStringList> codes = keys(shortcut);
    if (!codes)
        return rawValue(shortcut);
    // Named after the keys the host presses, so the words match its keyboard.
    QStringList words;
    for (const QString& code : *codes) {
        if (code == u"ControlLeft")
            words << QStringLiteral("Ctrl");
        else if (code == u"AltLeft")
            words << QStringLiteral("Alt");
        else if (code == u"ShiftLeft")
            words << QStringLiteral("Shift");
        else if (code == u"MetaLeft")
            words << QStringLiteral("Super");
        else
            words << code;
    }
    return words.join(QLatin1Char('+'));
}

// Reads sensibly only for a shortcut that has keys. reread sets it for Off as well, but the button
// that carries the tooltip is hidden then.
QString RemoteVoiceButton::pressHint(Shortcut shortcut)
{
    return QStringLiteral("Send audio and press ") + label(shortcut) + QStringLiteral(" on the computer");
}

// Creates each part once; what is visible, how it looks and what the menu holds are settled by
// reread. With showShortcut the Pellucor action is a button of its own, without it an entry in the
// menu.
RemoteVoiceButton::RemoteVoiceButton(remote::RemoteVoice& voice, UserDefaults& defaults, bool showShortcut,
                                     QWidget* parent)
    : QWidget(parent), m_voice(voice), m_defaults(defaults), m_showShortcut(showShortcut)
{
    setObjectName(QStringLiteral("voiceButton"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(2);

    m_stop = plainButton(this, QStringLiteral("voiceStop"));
    m_stop->setFixedSize(30, 30);
    m_stop->setIconSize(QSize(16, 16));
    m_stop->setToolTip(QStringLiteral("Stop sending microphone"));
    connect(m_stop, &QToolButton::clicked, this, [this] { m_voice.stop(); });
    row->addWidget(m_stop);

    m_pellucor = plainButton(this, QStringLiteral("voicePellucor"));
    m_pellucor->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_pellucor->setText(QStringLiteral("Pellucor"));
    m_pellucor->setIcon(Symbols::icon(QStringLiteral("waveform"), Qt::white));
    m_pellucor->setAccessibleName(QStringLiteral("Talk to Pellucor"));
    m_pellucor->setFixedHeight(30);
    // Replaces the sheet from plainButton, so the border is turned off again here. The radius of
    // 15 is half the fixed height of 30 and gives round ends.
    m_pellucor->setStyleSheet(QStringLiteral("QToolButton { border: none; border-radius: 15px; padding: 0 9px;"
                                             " color: white; font-weight: 500; background: %1; }")
                                  .arg(kAccent));
    // The keys are looked up at the click from m_shortcut, which reread keeps in step with the
    // defaults.
    connect(m_pellucor, &QToolButton::clicked, this, [this] { m_voice.start(keys(m_shortcut)); });
    row->addWidget(m_pellucor);

    m_mic = plainButton(this, QStringLiteral("voiceMenu"));
    m_mic->setFixedSize(30, 30);
    m_mic->setIcon(Symbols::icon(QStringLiteral("mic"), Qt::white));
    m_mic->setIconSize(QSize(16, 16));
    m_mic->setAccessibleName(QStringLiteral("Remote microphone"));
    m_mic->setToolTip(QStringLiteral("Send your microphone to the computer"));
    // With InstantPopup a press opens the menu directly, so this button has no clicked handler.
    m_mic->setPopupMode(QToolButton::InstantPopup);
    m_menu = new QMenu(m_mic);
    m_menu->setObjectName(QStringLiteral("voiceMenuItems"));
    m_mic->setMenu(m_menu);
    row->addWidget(m_mic);

    connect(&m_voice, &Observable::changed, this, &RemoteVoiceButton::reread);
    // valueChanged reports every key, so the filter keeps unrelated settings from rebuilding the
    // menu.
    connect(&m_defaults, &UserDefaults::valueChanged, this, [this](const QString& key) {
        if (key == QLatin1String(kShortcutKey))
            reread();
    });
    // Nothing has been announced yet, so the first state is read here. If the voice already has an
    // issue, the alert opens during construction.
    reread();
}

// Brings the whole widget in line with the voice state and the stored shortcut. Off shows the
// microphone button and perhaps Pellucor; any other state shows only the stop button, orange while
// connecting and red after that. It can be called at any time, since it works from current values
// and not from what was shown before.
void RemoteVoiceButton::reread()
{
    // Must come first: the visibility, the tooltip and the menu below all use m_shortcut.
    m_shortcut = stored(m_defaults);
    const remote::RemoteVoice::State state = m_voice.state();
    const bool off = state == remote::RemoteVoice::State::off;
    const bool connecting = state == remote::RemoteVoice::State::connecting;
    m_stop->setVisible(!off);
    m_stop->setIcon(Symbols::icon(connecting ? QStringLiteral("stop.circle") : QStringLiteral("mic.fill"), Qt::white));
    m_stop->setAccessibleName(connecting ? QStringLiteral("Cancel microphone connection")
                                         : QStringLiteral("Stop sending microphone"));
    m_stop->setStyleSheet(QStringLiteral("QToolButton { border: none; border-radius: 15px; background: %1; }")
                              .arg(look::css(connecting ? look::orange() : QColor(255, 59, 48))));
    const bool hasKeys = keys(m_shortcut).has_value();
    // Three conditions together: nothing is being sent, this widget was asked to show the button,
    // and there are keys to press. With the shortcut Off only the microphone button remains.
    m_pellucor->setVisible(off && m_showShortcut && hasKeys);
    m_pellucor->setToolTip(pressHint(m_shortcut));
    m_mic->setVisible(off);
    rebuildMenu();
    // changed can arrive many times while an issue stands; the pointer check keeps one alert open
    // instead of stacking another for each signal.
    if (m_voice.issue() && !m_issueAlert)
        showIssue();
}

// Refills the same QMenu, which stays attached to the microphone button. reread calls it after
// each change, so the keys captured in the actions are those of the shortcut now stored.
void RemoteVoiceButton::rebuildMenu()
{
    m_menu->clear();
    const std::optional<QStringList> shortcutKeys = keys(m_shortcut);
    // The counterpart of the Pellucor button: when the widget does not show that button, its
    // action is offered here, again only if the shortcut has keys.
    if (!m_showShortcut && shortcutKeys) {
        QAction* talk = m_menu->addAction(Symbols::icon(QStringLiteral("waveform"), Qt::white),
                                          QStringLiteral("Talk to Pellucor"));
        connect(talk, &QAction::triggered, this, [this, shortcutKeys] { m_voice.start(shortcutKeys); });
    }
    QAction* plain = m_menu->addAction(Symbols::icon(QStringLiteral("mic"), Qt::white),
                                       QStringLiteral("Use as computer mic"));
    // Starting without keys sends the microphone but asks for no shortcut press on the computer.
    connect(plain, &QAction::triggered, this, [this] { m_voice.start(std::nullopt); });
    m_menu->addSeparator();
    QMenu* choices = m_menu->addMenu(QStringLiteral("Pellucor shortcut"));
    choices->addSection(QStringLiteral("Match the shortcut on your computer"));
    for (Shortcut shortcut : allShortcuts()) {
        QString text = label(shortcut);
        if (shortcut == Shortcut::control)
            text += QStringLiteral(" (default)");
        QAction* row = choices->addAction(text);
        row->setCheckable(true);
        // The rows belong to no action group. The tick moves because a new choice changes the
        // defaults and the menu is built again with a single match.
        row->setChecked(shortcut == m_shortcut);
        // Only writes the setting. m_shortcut and the display follow through the valueChanged
        // connection made in the constructor.
        connect(row, &QAction::triggered, this,
                [this, shortcut] { m_defaults.setString(QLatin1String(kShortcutKey), rawValue(shortcut)); });
    }
    QAction* setup = m_menu->addAction(Symbols::icon(QStringLiteral("questionmark.circle"), Qt::white),
                                       QStringLiteral("Microphone setup"));
    // Plain help text with no state behind it, hence the empty dismissal callback and the pointer
    // that is not kept.
    connect(setup, &QAction::triggered, this, [this] {
        alert(this, QStringLiteral("Use this microphone on the computer"),
              QStringLiteral("On the computer, open Molvik → Remote → This computer and select a virtual microphone. "
                             "Apps using that input can hear you.\n\n"
                             "For Pellucor, choose the same input in Settings → Sound → Input. Molvik uses Ctrl+Space "
                             "unless you choose another shortcut. If Pellucor is already open, choose Use as computer "
                             "mic.\n\n"
                             "Tap the red mic to stop sending voice. Mute Pellucor separately."),
              QStringLiteral("Done"), [] {});
    });
}

// Call only while the voice has an issue, since the value is dereferenced without a check; reread
// tests for it first.
void RemoteVoiceButton::showIssue()
{
    m_issueAlert = alert(this, QStringLiteral("Remote microphone"), displayText(*m_voice.issue()),
                         QStringLiteral("OK"), [this] {
                             // The pointer is reset before the issue is cleared. If clearing
                             // announces a change, reread runs inside this callback and has to
                             // find no alert open, or it would hold back the next one.
                             m_issueAlert = nullptr;
                             m_voice.clearIssue();
                         });
}

RemoteAppIcon::RemoteAppIcon(remote::RemoteApps& apps, RemoteApp app, int size, QWidget* parent)
    : QWidget(parent), m_apps(apps), m_app(app), m_size(size)
{
    setFixedSize(size, size);
    // The icon lies inside a button on the app bar; letting mouse events through means a click on
    // the picture still reaches that button.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    // Repaints on any change in the catalog, since the signal does not say whose icon arrived. The
    // empty qOverload picks the update() without arguments.
    connect(&m_apps, &Observable::changed, this, qOverload<>(&QWidget::update));
}

// Gives a null image for data of the wrong length, which callers treat like a missing icon. The
// check has to come first: QImage takes a bare pointer and reads 64 rows of 64 pixels at 4 bytes,
// 16384 bytes in all, without knowing where the data ends.
QImage RemoteAppIcon::image(const QByteArray& data)
{
    if (data.size() != remote::RemoteApps::kIconBytes)
        return {};
    // Rows top first, 256 bytes each; copied so the image owns its pixels.
    return QImage(reinterpret_cast<const uchar*>(data.constData()), 64, 64, 256, QImage::Format_RGBA8888_Premultiplied)
        .copy();
}

// True exactly when paintEvent would draw the picture instead of the letter: the icon has to be
// present and have the right length.
bool RemoteAppIcon::showsIcon() const
{
    auto found = m_apps.icons().find(m_app);
    return found != m_apps.icons().end() && !image(found->second).isNull();
}

// Asks when the widget is shown, so an icon that never appears is never requested. Each rebuild of
// the bar or the editor creates new icon widgets, so the same app can be asked for many times.
void RemoteAppIcon::showEvent(QShowEvent*)
{
    m_apps.requestIcon(m_app);
}

void RemoteAppIcon::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    auto found = m_apps.icons().find(m_app);
    if (found != m_apps.icons().end()) {
        const QImage picture = image(found->second);
        if (!picture.isNull()) {
            painter.drawImage(QRectF(0, 0, m_size, m_size), picture);
            return;
        }
    }
    // Without a usable picture a rounded tile with the title's first letter stands in. At a size
    // of 32 the tile is 26.24 wide, inset by 2.88 on each side, with corners of 6.4 and a letter
    // 16 pixels high.
    const qreal side = 0.82 * m_size;
    const QRectF box((m_size - side) / 2, (m_size - side) / 2, side, side);
    painter.setPen(Qt::NoPen);
    painter.setBrush(look::white(0.18));
    painter.drawRoundedRect(box, 0.2 * m_size, 0.2 * m_size);
    QFont letter = font();
    // Keeps the letter at 8 pixels or more for icons smaller than 16.
    letter.setPixelSize(qMax(8, m_size / 2));
    letter.setWeight(QFont::DemiBold);
    painter.setFont(letter);
    painter.setPen(Qt::white);
    painter.drawText(box, Qt::AlignCenter, remote::apps::title(m_app).left(1));
}

// Counts as pinned until the user says otherwise: only a stored false hides the button. A pinned
// button still needs a shortcut with keys before rebuild shows it.
bool RemoteAppBar::pinPellucor(const UserDefaults& defaults)
{
    return defaults.boolean(QLatin1String(kPinPellucorKey)).value_or(true);
}

// edit opens the editor and may be empty; both places that use it check before calling.
RemoteAppBar::RemoteAppBar(remote::RemoteApps& apps, remote::RemoteVoice& voice, UserDefaults& defaults,
                           bool compact, std::function<void()> edit, QWidget* parent)
    : QWidget(parent), m_apps(apps), m_voice(voice), m_defaults(defaults), m_compact(compact), m_edit(std::move(edit))
{
    setObjectName(QStringLiteral("appBar"));
    setFixedHeight(kHitSize);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_scroll = new QScrollArea(this);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Lets the scroll area stretch the row to the width of the bar, which gives the stretches at
    // both ends of the row room to centre it. A row that needs more width keeps it and runs past
    // the edge, with no scroll bar shown.
    m_scroll->setWidgetResizable(true);
    m_scroll->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
    m_scroll->viewport()->setAutoFillBackground(false);
    layout->addWidget(m_scroll);

    connect(&m_apps, &Observable::changed, this, &RemoteAppBar::rebuild);
    connect(&m_voice, &Observable::changed, this, &RemoteAppBar::rebuild);
    connect(&m_defaults, &UserDefaults::valueChanged, this, [this](const QString& key) {
        // The shortcut matters here as well as the pins: it decides whether the Pellucor button
        // appears, what its tooltip says and which keys it sends.
        if (key == RemotePins::kDefaultsKey || key == QLatin1String(kPinPellucorKey)
            || key == QLatin1String(RemoteVoiceButton::kShortcutKey))
            rebuild();
    });
    rebuild();
}

// An unchanged value returns early, so repeated calls do not throw the row away and build it
// again.
void RemoteAppBar::setCompact(bool compact)
{
    if (compact == m_compact)
        return;
    m_compact = compact;
    rebuild();
}

// Builds a complete new row from the current defaults, voice and catalog and then swaps it in, so
// no button has to be updated in place. Clicks that change any of these come back here through the
// signals.
void RemoteAppBar::rebuild()
{
    // Has no parent until setWidget below makes the scroll area its owner.
    auto* row = new QWidget;
    row->setObjectName(QStringLiteral("appBarRow"));
    row->setAutoFillBackground(false);
    auto* items = new QHBoxLayout(row);
    items->setContentsMargins(0, 0, 0, 0);
    items->setSpacing(1);
    // A row narrower than the bar sits in its middle.
    items->addStretch();

    const Shortcut shortcut = RemoteVoiceButton::stored(m_defaults);
    const std::optional<QStringList> keys = RemoteVoiceButton::keys(shortcut);
    if (pinPellucor(m_defaults) && keys) {
        const bool active = m_voice.active();
        QToolButton* pellucor = plainButton(row, QStringLiteral("appBarPellucor"));
        pellucor->setToolButtonStyle(m_compact ? Qt::ToolButtonIconOnly : Qt::ToolButtonTextBesideIcon);
        pellucor->setIcon(Symbols::icon(active ? QStringLiteral("stop.fill") : QStringLiteral("waveform"), Qt::white));
        pellucor->setText(active ? QStringLiteral("Stop mic") : QStringLiteral("Pellucor"));
        pellucor->setAccessibleName(active ? QStringLiteral("Stop sending microphone")
                                           : QStringLiteral("Talk to Pellucor"));
        pellucor->setToolTip(active ? QStringLiteral("Stop sending microphone") : RemoteVoiceButton::pressHint(shortcut));
        pellucor->setMinimumSize(kHitSize, kHitSize);
        pellucor->setStyleSheet(
            QStringLiteral("QToolButton { border: none; border-radius: 14px; margin: 3px 0; padding: 0 %1px;"
                           " color: white; font-weight: 600; background: %2; }")
                .arg(m_compact ? 7 : 10)
                .arg(active ? look::css(QColor(255, 59, 48)) : kAccent));
        // The voice is asked again at the click, while the keys are those captured when the row
        // was built; a change of shortcut rebuilds the row and so renews them.
        connect(pellucor, &QToolButton::clicked, this, [this, keys] {
            if (m_voice.active())
                m_voice.stop();
            else
                m_voice.start(keys);
        });
        items->addWidget(pellucor);
        if (!m_compact)
            items->addSpacing(4);
    }

    for (RemoteApp app : RemotePins::load(m_defaults).visible(m_apps.available())) {
        QToolButton* item = plainButton(row, QStringLiteral("appBarApp%1").arg(int(app)));
        item->setFixedSize(kHitSize, kHitSize);
        const QString name = QStringLiteral("Open ") + remote::apps::title(app) + QStringLiteral(" on computer");
        item->setAccessibleName(name);
        item->setToolTip(name);
        auto* inner = new QHBoxLayout(item);
        inner->setContentsMargins(2, 2, 2, 2);
        // The icon is a child widget laid over the button, not a QIcon, so it can fetch and
        // repaint itself when its picture arrives.
        inner->addWidget(new RemoteAppIcon(m_apps, app, kIconSize, item));
        connect(item, &QToolButton::clicked, this, [this, app] { m_apps.open(app); });
        item->setContextMenuPolicy(Qt::CustomContextMenu);
        connect(item, &QWidget::customContextMenuRequested, this, [this, item, app](const QPoint& at) {
            QMenu menu(item);
            QAction* remove = menu.addAction(Symbols::icon(QStringLiteral("pin.slash"), Qt::white),
                                             QStringLiteral("Remove from bar"));
            QAction* customize = menu.addAction(Symbols::icon(QStringLiteral("slider.horizontal.3"), Qt::white),
                                                QStringLiteral("Customize app bar"));
            QAction* chosen = menu.exec(item->mapToGlobal(at));
            // exec returns null when the menu is dismissed, and then neither branch runs. The pins
            // are loaded afresh so that changes made since the row was built are kept; the app is
            // pinned, so toggling takes it off.
            if (chosen == remove)
                toggled(RemotePins::load(m_defaults), app).save(m_defaults);
            else if (chosen == customize && m_edit)
                m_edit();
        });
        items->addWidget(item);
    }

    QToolButton* customize = plainButton(row, QStringLiteral("appBarCustomize"));
    customize->setFixedSize(kHitSize, kHitSize);
    customize->setIcon(Symbols::icon(QStringLiteral("plus.circle"), look::quiet()));
    customize->setIconSize(QSize(20, 20));
    customize->setAccessibleName(QStringLiteral("Customize app bar"));
    customize->setToolTip(QStringLiteral("Customize app bar"));
    connect(customize, &QToolButton::clicked, this, [this] {
        if (m_edit)
            m_edit();
    });
    items->addWidget(customize);
    items->addStretch();

    m_row = row;
    // The old row goes with the scroll area's replacement; its buttons may
    // be mid-click, so it is deleted later.
    if (QWidget* old = m_scroll->takeWidget())
        old->deleteLater();
    // setWidget deletes at once any widget the area still holds, which is why the old row is taken
    // out first.
    m_scroll->setWidget(row);
    // The selector names the row, so the background rule does not reach the buttons inside it.
    row->setStyleSheet(QStringLiteral("#appBarRow { background: transparent; }"));

    if (m_apps.notice() && !m_noticeAlert)
        showNotice();
}

// Needs a notice to be present, as rebuild checks. The pointer is reset before clearNotice so that
// a rebuild set off by the clearing can show a further notice.
void RemoteAppBar::showNotice()
{
    m_noticeAlert = alert(this, QStringLiteral("App on computer"), displayText(*m_apps.notice()), QStringLiteral("OK"),
                          [this] {
                              m_noticeAlert = nullptr;
                              m_apps.clearNotice();
                          });
}

// Edits the defaults directly and has nothing to apply or cancel: each click is saved at once, and
// Done only closes the dialog.
RemoteAppEditor::RemoteAppEditor(remote::RemoteApps& apps, UserDefaults& defaults, QWidget* parent)
    : QDialog(parent), m_apps(apps), m_defaults(defaults)
{
    setObjectName(QStringLiteral("appBarEditor"));
    setWindowTitle(QStringLiteral("App bar"));
    setFixedSize(420, 520);
    setWindowModality(Qt::WindowModal);
    // A window of its own: the dark look does not reach it from its parent.
    look::applyDark(this);
    auto* layout = new QVBoxLayout(this);
    m_scroll = new QScrollArea(this);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setWidgetResizable(true);
    layout->addWidget(m_scroll);
    auto* buttons = new QDialogButtonBox(this);
    QPushButton* done = buttons->addButton(QStringLiteral("Done"), QDialogButtonBox::AcceptRole);
    done->setObjectName(QStringLiteral("editorDone"));
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    layout->addWidget(buttons);

    // Remembers whether there were apps at the last look. Opened on an empty catalog it starts
    // false, and further empty updates keep the dialog open; once apps arrive it turns true, and
    // the next empty catalog closes it.
    m_hadApps = !m_apps.available().empty();
    connect(&m_apps, &Observable::changed, this, [this] {
        // Only a catalog that empties while open closes the sheet; one that
        // was empty when it opened stays until the user closes it.
        const bool hasApps = !m_apps.available().empty();
        if (!hasApps && m_hadApps) {
            reject();
            return;
        }
        m_hadApps = hasApps;
        rebuild();
    });
    // The editor's own changes return by this route too, as do those made on the bar while it is
    // open.
    connect(&m_defaults, &UserDefaults::valueChanged, this, [this](const QString& key) {
        if (key == RemotePins::kDefaultsKey || key == QLatin1String(RemoteAppBar::kPinPellucorKey)
            || key == QLatin1String(RemoteVoiceButton::kShortcutKey))
            rebuild();
    });
    rebuild();
}

// Only saves; the list is redrawn by the valueChanged handler.
void RemoteAppEditor::store(const RemotePins& pins)
{
    pins.save(m_defaults);
}

void RemoteAppEditor::rebuild()
{
    // A fresh list each time; the old one may hold the button being clicked.
    if (QWidget* old = m_scroll->takeWidget()) {
        old->hide();
        old->deleteLater();
    }
    // Both members have to be set before the helpers below are used, because those add to
    // m_content and m_list and not to anything passed in.
    m_content = new QWidget;
    m_list = new QVBoxLayout(m_content);
    m_list->setSpacing(6);
    auto header = [this](const QString& text) {
        QLabel* label = look::label(text, m_content, 12, QFont::DemiBold, look::quiet());
        m_list->addWidget(label);
        return label;
    };
    auto footer = [this](const QString& text, const QString& name) {
        QLabel* label = look::label(text, m_content, 11, QFont::Normal, look::quiet(), true);
        label->setObjectName(name);
        m_list->addWidget(label);
    };

    const Shortcut shortcut = RemoteVoiceButton::stored(m_defaults);
    auto* toggle = new QCheckBox(QStringLiteral("Pellucor"), m_content);
    toggle->setObjectName(QStringLiteral("editorPellucor"));
    toggle->setIcon(Symbols::icon(QStringLiteral("waveform"), Qt::white));
    // Set before the signal is connected. The other way round, building the list would itself fire
    // toggled and write the default back to the store.
    toggle->setChecked(RemoteAppBar::pinPellucor(m_defaults));
    // Without a shortcut the switch cannot be used, and keeps its value.
    toggle->setEnabled(shortcut != Shortcut::off);
    connect(toggle, &QCheckBox::toggled, this,
            [this](bool on) { m_defaults.setBool(QLatin1String(RemoteAppBar::kPinPellucorKey), on); });
    m_list->addWidget(toggle);
    footer(shortcut == Shortcut::off
               ? QStringLiteral("Choose a Pellucor shortcut in the microphone menu to show this button.")
               : QStringLiteral("Tap Pellucor to send your microphone and press ") + RemoteVoiceButton::label(shortcut)
                     + QStringLiteral(" on the computer."),
           QStringLiteral("editorPellucorFooter"));

    const RemotePins pins = RemotePins::load(m_defaults);
    const std::vector<RemoteApp>& available = m_apps.available();
    const std::vector<RemoteApp> pinned = pins.visible(available);
    std::vector<RemoteApp> others;
    // Compared with all stored pins, not just the visible ones, and drawn from the catalog alone.
    // An app that is pinned but not on this computer therefore appears in neither list, while its
    // pin stays stored.
    for (RemoteApp app : available)
        if (std::find(pins.apps().begin(), pins.apps().end(), app) == pins.apps().end())
            others.push_back(app);

    // One line of the list. remove only picks the icon and the wording, as the click toggles the
    // pin in both cases. arrows says whether the app can move up and down, and is empty for apps
    // that are not pinned, which get no arrows.
    auto row = [this](RemoteApp app, bool remove, std::optional<std::pair<bool, bool>> arrows) {
        auto* line = new QWidget(m_content);
        line->setObjectName(QStringLiteral("editorRow%1").arg(int(app)));
        auto* h = new QHBoxLayout(line);
        h->setContentsMargins(0, 0, 0, 0);
        h->setSpacing(8);
        const QString title = remote::apps::title(app);
        QToolButton* change = plainButton(line, remove ? QStringLiteral("editorRemove") : QStringLiteral("editorPin"));
        change->setMinimumSize(28, 28);
        change->setIconSize(QSize(20, 20));
        change->setIcon(remove ? Symbols::icon(QStringLiteral("minus.circle.fill"), QColor(255, 69, 58))
                               : Symbols::icon(QStringLiteral("plus.circle.fill"), look::green()));
        change->setAccessibleName((remove ? QStringLiteral("Remove ") : QStringLiteral("Pin ")) + title);
        connect(change, &QToolButton::clicked, this, [this, app] { store(toggled(RemotePins::load(m_defaults), app)); });
        h->addWidget(change);
        h->addWidget(new RemoteAppIcon(m_apps, app, 32, line));
        h->addWidget(look::label(title, line, 13, QFont::Normal, Qt::white));
        h->addStretch();
        if (arrows) {
            for (bool up : {true, false}) {
                QToolButton* move = plainButton(line, up ? QStringLiteral("editorUp") : QStringLiteral("editorDown"));
                move->setMinimumSize(28, 28);
                move->setIcon(Symbols::icon(up ? QStringLiteral("chevron.up") : QStringLiteral("chevron.down"),
                                            Qt::white));
                move->setAccessibleName(QStringLiteral("Move ") + title + (up ? QStringLiteral(" up")
                                                                               : QStringLiteral(" down")));
                move->setEnabled(up ? arrows->first : arrows->second);
                // Moves the app one place in pins loaded at the click. The catalog goes along
                // because the arrows were enabled by position among the visible pins, which the
                // full stored list need not match.
                connect(move, &QToolButton::clicked, this, [this, app, up] {
                    RemotePins pins = RemotePins::load(m_defaults);
                    pins.move(app, up ? -1 : 1, m_apps.available());
                    store(pins);
                });
                h->addWidget(move);
            }
        }
        m_list->addWidget(line);
    };

    if (!pinned.empty()) {
        header(QStringLiteral("On the bar"))->setObjectName(QStringLiteral("editorOnBar"));
        // The ends of the list lose the arrow that leads nowhere. With three pins the pairs are
        // (false, true), (true, true) and (true, false); a single pin gets both arrows disabled.
        for (size_t i = 0; i < pinned.size(); ++i)
            row(pinned[i], true, std::pair(i > 0, i + 1 < pinned.size()));
    }
    if (!others.empty()) {
        header(QStringLiteral("Available on this computer"))->setObjectName(QStringLiteral("editorAvailable"));
        for (RemoteApp app : others)
            row(app, false, std::nullopt);
    }
    auto* restore = new QPushButton(QStringLiteral("Restore default bar"), m_content);
    restore->setObjectName(QStringLiteral("editorRestore"));
    // Resets the pins and the Pellucor switch but leaves the shortcut alone. Saving the pins may
    // already rebuild the list and take this button out; the second write still runs because the
    // old content is deleted later and the lambda uses only the dialog.
    connect(restore, &QPushButton::clicked, this, [this] {
        store(RemotePins::initial());
        m_defaults.setBool(QLatin1String(RemoteAppBar::kPinPellucorKey), true);
    });
    m_list->addWidget(restore);
    footer(QStringLiteral("Pins are saved on this device. Apps that aren’t on the connected computer stay hidden."),
           QStringLiteral("editorFooter"));
    m_list->addStretch();
    // Comes last, when the layout is in place and filled, so the scroll area sizes the finished
    // list.
    m_scroll->setWidget(m_content);
}

} // namespace molvik
