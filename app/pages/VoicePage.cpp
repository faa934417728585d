/*
 * Builds the dictation page and keeps it in step with the Dictation model. Input goes from the
 * controls to the model through calls such as begin(), release() and setText(). The changed
 * signals of the model and its preferences lead back to refresh(), which rewrites the controls
 * from the current state, with the voicePage functions choosing the words. The page itself
 * remembers little: whether its button is held, which mode is picked, whether a settings sheet is
 * open, and m_syncing, which keeps refresh() from being taken for user input.
 */
#include "app/pages/VoicePage.h"

#include "health/activity/ActivityWidgets.h"
#include "platform/ActionStyle.h"
#include "platform/HoldKey.h"
#include "platform/Look.h"
#include "platform/Palette.h"
#include "platform/Symbols.h"
#include "platform/UserDefaults.h"
#include "voice/LocalWhisper.h"
#include "voice/SpeechMeter.h"
#include "voice/VoicePreferences.h"
#include "voice/VoiceSettingsView.h"

#include <QButtonGroup>
#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QVBoxLayout>

namespace molvik {

namespace voicePage {

// The warning is tested first, so the countdown replaces the release hint even while the button is
// held. holding means this page's own pointer press; a take begun in another way, toggle()
// included, gets the hint that names the hold key.
QString listeningHint(int elapsedSeconds, bool holding, const QString& activityLabel)
{
    if (elapsedSeconds >= DictationClock::kWarningSeconds)
        return activityLabel;
    return holding ? QStringLiteral("Release to finish") : QStringLiteral("Listening · Release %1").arg(holdKeyLabel());
}

QString placeholder(bool command)
{
    return command ? QStringLiteral("Paste the text you want to change.")
                   : QStringLiteral("Hold the button and start speaking.");
}

// The first match wins: a take in progress hides earlier feedback, and feedback hides the line
// that names the speech engine. That last line therefore shows just when the phase is idle and the
// feedback is empty.
QString status(Dictation::Phase phase, const QString& activityLabel, const QString& feedback, bool usesPack)
{
    if (phase != Dictation::Phase::idle)
        return activityLabel;
    if (!feedback.isEmpty())
        return feedback;
    return usesPack ? QStringLiteral("Whisper Base · Text appears on release")
                    : QStringLiteral("Live speech · On this computer");
}

QString holdLabel(Dictation::Phase phase, bool command)
{
    // Idle and listening are listed instead of covered by a default, so a compiler can point out a
    // phase added later. Both fall through to the mode's words.
    switch (phase) {
    case Dictation::Phase::gettingReady: return QStringLiteral("Preparing…");
    case Dictation::Phase::finishing: return QStringLiteral("Finishing…");
    case Dictation::Phase::idle:
    case Dictation::Phase::listening: break;
    }
    return command ? QStringLiteral("Hold for command") : QStringLiteral("Hold to dictate");
}

// With the original "helo" and the text "hello" this is true; once the text is "helo" again, or if
// no original was kept, there is nothing to go back to and it is false.
bool restoreShown(const QString& original, const QString& text)
{
    return !original.isEmpty() && original != text;
}

// Missing permissions get a button because they are granted through the setup step, while a
// shortcut, microphone or language problem gets a hint and a button to look again. The off state
// leaves the switch and ends at the plain hint.
ReadinessLine readinessLine(FnReadiness readiness)
{
    switch (readiness) {
    case FnReadiness::permissions: return ReadinessLine::setUpButton;
    case FnReadiness::shortcut:
    case FnReadiness::microphone:
    case FnReadiness::language: return ReadinessLine::hintWithRecheck;
    case FnReadiness::ready: return ReadinessLine::readyHint;
    case FnReadiness::off: break;
    }
    return ReadinessLine::hint;
}

} // namespace voicePage

namespace {

constexpr int kColumnWidth = 304;

QFont sized(int pixelSize, QFont::Weight weight = QFont::Normal)
{
    QFont f;
    f.setPixelSize(pixelSize);
    f.setWeight(weight);
    return f;
}

// The fixed vertical policy holds the label to the height it asks for, so spare room in the column
// goes to the stretches and not between the lines of text.
QLabel* quietText(const QString& text, QWidget* parent, int pixelSize)
{
    auto* label = look::label(text, parent, pixelSize, QFont::Normal, Color::quiet(), true);
    label->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    return label;
}

QPushButton* plainButton(const QString& text, QWidget* parent)
{
    auto* button = new QPushButton(text, parent);
    button->setCursor(Qt::PointingHandCursor);
    button->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: white; border: none;"
                                         " border-radius: 6px; padding: 3px 10px; font-size: 12px; }"
                                         "QPushButton:pressed { background: %2; }"
                                         "QPushButton:disabled { color: %3; }")
                              .arg(look::css(look::white(0.1)), look::css(look::white(0.18)),
                                   look::css(look::white(0.35))));
    return button;
}

// One line at the largest size up to its own that fits the room it is
// given, so the hold button's longer words stay whole in a narrow column.
class FittedLabel : public QLabel {
public:
    FittedLabel(int pixelSize, QWidget* parent) : QLabel(parent), m_size(pixelSize) {}
    // The search starts from m_size on each call, not from the size last used, so a short text
    // grows back after a long one has shrunk the label. Only the pixel size of the font changes;
    // its weight is kept.
    void setLine(const QString& text, int room)
    {
        QFont f = font();
        int size = m_size;
        f.setPixelSize(size);
        // A 15 pixel label tries 15, 14, 13 and 12 and settles at 11 without measuring further.
        // Text still too wide at 11 is held to the room by the maximum width below.
        while (size > 11 && QFontMetrics(f).horizontalAdvance(text) > room)
            f.setPixelSize(--size);
        setFont(f);
        setText(text);
        setMaximumWidth(room);
    }

private:
    int m_size;
};

// Each of the two segments rounds only its outer corners, so side by side they read as one
// control.
QString segmentStyle(bool first)
{
    const QString corners = first ? QStringLiteral("border-top-left-radius: 7px; border-bottom-left-radius: 7px;")
                                  : QStringLiteral("border-top-right-radius: 7px; border-bottom-right-radius: 7px;");
    return QStringLiteral("QPushButton { background: %1; color: white; border: none; padding: 5px 0;"
                          " font-size: 13px; %3 }"
                          "QPushButton:checked { background: %2; font-weight: 600; }"
                          "QPushButton:disabled { color: %4; }")
        .arg(look::css(Color::surface()), look::css(look::white(0.22)), corners, look::css(look::white(0.35)));
}

} // namespace

HoldButton::HoldButton(QWidget* parent) : QPushButton(parent)
{
    setFixedHeight(48);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void HoldButton::setListening(bool value)
{
    // Refreshes come often, so an unchanged value returns before asking for a repaint.
    if (m_listening == value)
        return;
    m_listening = value;
    update();
}

// Draws just the rounded fill and does not call the base class, which would paint the platform's
// button over it. The words, icon and meter are child widgets placed on top.
void HoldButton::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    QColor fill = Color::coral();
    if (m_listening)
        fill.setAlphaF(0.18f);
    p.setBrush(fill);
    p.drawRoundedRect(QRectF(rect()), 13, 13);
}

// The whole rectangle takes the press at once, without movement; the
// pointer stays with the button until it is lifted, wherever that is.
void HoldButton::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    // None of the mouse handlers calls the base class, so a mouse press does not lead to
    // clicked(). That signal is left to the keyboard and assistive technology; otherwise one press
    // would run both press() and toggle().
    event->accept();
    if (pressed)
        pressed();
}

// A move reports no single button, so the handler looks at the buttons held down. It calls pressed
// again for each move of a held pointer, which VoicePage::press() ignores while m_holding is set.
// That flag stays set until the pointer is lifted or the page is hidden or destroyed, so a take
// that ends by itself is not started again by the pointer moving.
void HoldButton::mouseMoveEvent(QMouseEvent* event)
{
    event->accept();
    if ((event->buttons() & Qt::LeftButton) && pressed)
        pressed();
}

void HoldButton::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    event->accept();
    if (released)
        released();
}

// The page keeps references to the model, the clock and the defaults, and its destructor may still
// call the model, so they must outlive it.
VoicePage::VoicePage(Dictation& voice, Clock& clock, UserDefaults& defaults, QWidget* parent)
    : QWidget(parent), m_voice(voice), m_clock(clock), m_defaults(defaults)
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(8, 0, 8, 0);
    // No spacing beside the stretches: only the gap between the card and the
    // controls, so the two fit the window's default width.
    row->setSpacing(0);
    // The card takes the width first; what is left beyond its largest
    // centres the two.
    row->addStretch(0);

    // The transcript card.
    auto* card = new QWidget(this);
    card->setObjectName(QStringLiteral("transcriptCard"));
    // As wide as the page leaves it, up to its full width.
    card->setFixedHeight(310);
    card->setMinimumWidth(360);
    card->setMaximumWidth(458);
    card->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    card->setAttribute(Qt::WA_StyledBackground);
    card->setStyleSheet(
        QStringLiteral("#transcriptCard { background: %1; border-radius: 18px; }").arg(look::css(Color::surface())));
    auto* cardColumn = new QVBoxLayout(card);
    cardColumn->setContentsMargins(18, 18, 18, 18);
    cardColumn->setSpacing(12);

    auto* header = new QHBoxLayout;
    auto* symbol = new QLabel(card);
    symbol->setPixmap(Symbols::pixmap(QStringLiteral("text.alignleft"), 15, Qt::white, devicePixelRatioF()));
    header->addWidget(symbol);
    header->addWidget(look::label(QStringLiteral("Transcript"), card, 14, QFont::DemiBold, Qt::white));
    header->addStretch(1);
    m_restore = plainButton(QStringLiteral("Restore"), card);
    m_clear = plainButton(QStringLiteral("Clear"), card);
    m_copy = plainButton(QStringLiteral("Copy"), card);
    for (QPushButton* b : {m_restore, m_clear, m_copy})
        header->addWidget(b);
    connect(m_restore, &QPushButton::clicked, this, [this] { m_voice.restore(); });
    connect(m_clear, &QPushButton::clicked, this, [this] { m_voice.clear(); });
    connect(m_copy, &QPushButton::clicked, this, [this] { m_voice.copyDraft(); });
    cardColumn->addLayout(header);

    m_editor = new QPlainTextEdit(card);
    m_editor->setFont(sized(18));
    m_editor->setFrameShape(QFrame::NoFrame);
    m_editor->viewport()->setAutoFillBackground(false);
    m_editor->setStyleSheet(QStringLiteral("QPlainTextEdit { background: transparent; color: white; }"));
    QPalette editorPalette = m_editor->palette();
    editorPalette.setColor(QPalette::PlaceholderText, Color::quiet());
    m_editor->setPalette(editorPalette);
    m_editor->setAccessibleName(QStringLiteral("Transcript"));
    // Typing flows into the model here. The guard matters because refresh() fills the editor with
    // setPlainText(), which emits the same signal and would send the model's own text back as an
    // edit.
    connect(m_editor, &QPlainTextEdit::textChanged, this, [this] {
        if (!m_syncing)
            m_voice.setText(m_editor->toPlainText());
    });
    cardColumn->addWidget(m_editor, 1);

    auto* statusRow = new QHBoxLayout;
    auto* wave = new QLabel(card);
    wave->setPixmap(Symbols::pixmap(QStringLiteral("waveform"), 14, Color::coral(), devicePixelRatioF()));
    statusRow->addWidget(wave, 0, Qt::AlignVCenter);
    m_status = quietText(QString(), card, 12);
    // Long feedback may wrap to three lines and no more, so it cannot squeeze the editor. With a
    // line spacing of 15 the limit is 3 × 15 + 2 = 47 pixels.
    m_status->setMaximumHeight(3 * m_status->fontMetrics().lineSpacing() + 2);
    statusRow->addWidget(m_status, 1);
    cardColumn->addLayout(statusRow);
    row->addWidget(card, 1, Qt::AlignVCenter);
    row->addSpacing(26);

    // The control column.
    auto* controls = new QWidget(this);
    controls->setObjectName(QStringLiteral("dictationControls"));
    // The height equals the card's, so the two sides line up. Across, the row needs at least 8 +
    // 360 + 26 + 304 + 8 = 706 pixels, and at 804 the card has reached its full 458 and the outer
    // stretches take the rest.
    controls->setFixedSize(kColumnWidth, 310);
    auto* column = new QVBoxLayout(controls);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(9);

    // Starts without text because its words name the hold key, which refresh() fills in.
    auto* fnSwitch = new activity::Switch(QString(), controls);
    fnSwitch->setFont(sized(15, QFont::DemiBold));
    m_fnSwitch = fnSwitch;
    connect(m_fnSwitch, &QAbstractButton::toggled, this, [this](bool on) {
        if (!m_syncing)
            setFnSwitch(on);
    });
    column->addWidget(m_fnSwitch);

    m_setUp = plainButton(QStringLiteral("Set up permissions…"), controls);
    // setupFn is an optional callback, and calling an empty std::function would throw, so it is
    // tested first.
    connect(m_setUp, &QPushButton::clicked, this, [this] {
        if (m_voice.setupFn)
            m_voice.setupFn();
    });
    column->addWidget(m_setUp, 0, Qt::AlignLeft);
    m_readinessRow = new QWidget(controls);
    auto* readiness = new QHBoxLayout(m_readinessRow);
    readiness->setContentsMargins(0, 0, 0, 0);
    readiness->setSpacing(6);
    m_readyMark = new QLabel(m_readinessRow);
    m_readyMark->setPixmap(
        Symbols::pixmap(QStringLiteral("checkmark.circle.fill"), 12, look::green(), devicePixelRatioF()));
    readiness->addWidget(m_readyMark, 0, Qt::AlignTop);
    m_hint = quietText(QString(), m_readinessRow, 12);
    readiness->addWidget(m_hint, 1, Qt::AlignTop);
    m_recheck = plainButton(QStringLiteral("Recheck"), m_readinessRow);
    m_recheck->setFont(sized(11));
    connect(m_recheck, &QPushButton::clicked, this, [this] { m_voice.installMonitors(); });
    readiness->addWidget(m_recheck, 0, Qt::AlignTop);
    column->addWidget(m_readinessRow);

    m_keyTip = quietText(QString(), controls, 12);
    column->addWidget(m_keyTip);

    m_whisper = new activity::Switch(QStringLiteral("Whisper mode"), controls);
    m_whisper->setFont(sized(13));
    connect(m_whisper, &QAbstractButton::toggled, this, [this](bool on) {
        if (!m_syncing)
            m_voice.preferences().setWhisper(on);
    });
    column->addWidget(m_whisper);

    m_settings = new ActionButton(QStringLiteral("Language, words & snippets"), ActionStyle{false, 36}, controls);
    m_settings->setIcon(Symbols::icon(QStringLiteral("slider.horizontal.3"), Qt::white));
    // Edits are committed before the settings open. This sets a flag and does not open the sheet
    // itself: refresh() does that when it finds the flag set, so a request made elsewhere in the
    // program takes the same path.
    connect(m_settings, &QPushButton::clicked, this, [this] {
        m_voice.commitEdits();
        m_voice.setShowSettings(true);
    });
    column->addWidget(m_settings);
    column->addStretch(1);

    auto* picker = new QWidget(controls);
    picker->setAccessibleName(QStringLiteral("Mode"));
    auto* pickerRow = new QHBoxLayout(picker);
    pickerRow->setContentsMargins(0, 0, 0, 0);
    pickerRow->setSpacing(1);
    m_dictateMode = plainButton(QStringLiteral("Dictate"), picker);
    m_commandMode = plainButton(QStringLiteral("Command"), picker);
    auto* group = new QButtonGroup(picker);
    group->setExclusive(true);
    bool first = true;
    for (QPushButton* segment : {m_dictateMode, m_commandMode}) {
        segment->setCheckable(true);
        segment->setStyleSheet(segmentStyle(first));
        first = false;
        group->addButton(segment);
        pickerRow->addWidget(segment, 1);
    }
    m_dictateMode->setChecked(true);
    // The group is exclusive, so picking Dictate unchecks Command and emits toggled(false) here.
    // One connection therefore covers both directions.
    connect(m_commandMode, &QPushButton::toggled, this, [this](bool on) { setCommand(on); });
    column->addWidget(picker);

    m_commandTip = look::label(QStringLiteral("Try “make this shorter” or “turn into bullets”."), controls, 11,
                               QFont::Normal, Color::quiet(), true);
    column->addWidget(m_commandTip);

    m_hold = new HoldButton(controls);
    m_hold->setObjectName(QStringLiteral("holdButton"));
    auto* front = new QHBoxLayout(m_hold);
    front->setContentsMargins(10, 0, 10, 0);
    front->setSpacing(8);
    front->addStretch(1);
    // The meter and the icon share the place left of the words; refresh() shows one and hides the
    // other.
    m_meter = new SpeechMeter(voice.waveform(), clock, 13, std::nullopt, m_hold);
    front->addWidget(m_meter, 0, Qt::AlignVCenter);
    m_holdIcon = new QLabel(m_hold);
    m_holdIcon->setPixmap(Symbols::pixmap(QStringLiteral("waveform"), 16, Qt::black, devicePixelRatioF()));
    front->addWidget(m_holdIcon, 0, Qt::AlignVCenter);
    auto* holdText = new FittedLabel(15, m_hold);
    holdText->setTextFormat(Qt::PlainText);
    // setLine() starts from the label's current font, so the weight set here carries over to each
    // fitted size.
    holdText->setFont(sized(15, QFont::DemiBold));
    m_holdText = holdText;
    front->addWidget(m_holdText, 0, Qt::AlignVCenter);
    front->addStretch(1);
    // Without this the children would receive presses that land on the words or the icon, and the
    // button would not see them.
    for (QWidget* w : {static_cast<QWidget*>(m_meter), static_cast<QWidget*>(m_holdIcon),
                       static_cast<QWidget*>(m_holdText)})
        w->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_hold->pressed = [this] { press(); };
    m_hold->released = [this] { lift(); };
    // Assistive technology presses it like any button: start or stop.
    connect(m_hold, &QPushButton::clicked, this, [this] { toggle(); });
    column->addWidget(m_hold);

    row->addWidget(controls, 0, Qt::AlignVCenter);
    row->addStretch(0);

    connect(&voice, &Observable::changed, this, &VoicePage::refresh);
    connect(&voice.preferences(), &Observable::changed, this, &VoicePage::refresh);
    // Must come last, since refresh() touches nearly every control made above and they start as
    // null pointers.
    refresh();
}

VoicePage::~VoicePage()
{
    // A page torn down while held never leaves a take running.
    if (m_holding) {
        m_holding = false;
        m_voice.release(DictationClock::Stop::released);
    }
}

// Runs for a change made by the user. The model changes first, then the stored default, so the
// choice lasts to the next start. Turning the switch on also offers setup, and the monitors are
// installed anew either way, so that they follow the new value.
void VoicePage::setFnSwitch(bool value)
{
    m_voice.setFnEnabled(value);
    m_defaults.setBool(Dictation::kFnEnabledKey, value);
    if (value && m_voice.setupFn)
        m_voice.setupFn();
    m_voice.installMonitors();
}

void VoicePage::press()
{
    // Pointer moves call this again during a hold, and the flag makes those calls do nothing.
    if (m_holding)
        return;
    // Set before begin(), so a refresh triggered by the start of the take already sees the button
    // as held and shows "Release to finish".
    m_holding = true;
    m_voice.begin(false, m_command);
    refresh();
}

void VoicePage::lift()
{
    // Cleared before release() for the same reason as in press(): a refresh set off by the call
    // must not see a hold that is over.
    m_holding = false;
    m_voice.release(DictationClock::Stop::released);
    // m_holding belongs to the page and has no signal of its own, so the words are brought up to
    // date here whether or not the model reports a change.
    refresh();
}

// One activation starts a take and the next ends it; a phase other than idle counts as running.
// m_holding is left alone, so hiding the page does not end a take begun this way, as it does for a
// held button.
void VoicePage::toggle()
{
    if (m_voice.phase() != Dictation::Phase::idle)
        m_voice.release(DictationClock::Stop::released);
    else
        m_voice.begin(false, m_command);
}

// The mode is handed to begin() when a take starts, so a change applies to the next take.
// refresh() also disables both mode buttons outside the idle phase.
void VoicePage::setCommand(bool value)
{
    m_command = value;
    refresh();
}

void VoicePage::openSettings()
{
    // refresh() runs on each change of the model, so this keeps a second sheet from opening over
    // the first.
    if (m_sheet)
        return;
    auto* sheet = new QDialog(this);
    sheet->setWindowModality(Qt::WindowModal);
    // Closing the dialog deletes it, which is what fires the destroyed handler below, however the
    // sheet was closed.
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    auto* layout = new QVBoxLayout(sheet);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* view = new VoiceSettingsView(sheet);
    view->dismiss = [sheet] { sheet->close(); };
    // The callback holds the model and not the page, since choosing a key concerns the model
    // alone.
    Dictation* voice = &m_voice;
    view->offerHoldKey(currentHoldKey(), [voice](HoldKey key) { voice->setHoldKey(key); });
    layout->addWidget(view);
    m_sheet = sheet;
    // The pointer is cleared first because the sheet is gone. Then the flag is taken back, or the
    // next refresh() would open the sheet again, and the readiness is read anew because the
    // settings may have changed it.
    connect(sheet, &QObject::destroyed, this, [this] {
        m_sheet = nullptr;
        m_voice.setShowSettings(false);
        m_voice.refreshReadiness();
    });
    // open() returns at once instead of running its own event loop, so the refresh() that led here
    // can finish.
    sheet->open();
}

void VoicePage::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Permissions and devices can change while the page is out of sight, so the readiness is read
    // again each time it appears.
    m_voice.refreshReadiness();
}

void VoicePage::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    m_voice.commitEdits();
    // A hidden button can miss the lift of the pointer, so the hold ends here; otherwise the take
    // would go on with nothing left to stop it.
    if (m_holding) {
        m_holding = false;
        m_voice.release(DictationClock::Stop::released);
    }
}

// Rewrites the controls from the model and may run at any time and any number of times. It must
// not depend on what changed, because both changed signals lead here without saying so.
void VoicePage::refresh()
{
    using Phase = Dictation::Phase;
    const Phase phase = m_voice.phase();
    const bool idle = phase == Phase::idle;
    const QString& text = m_voice.text();

    // The hold key may be chosen anew at any time.
    m_fnSwitch->setText(QStringLiteral("Hold %1 in any app").arg(holdKeyLabel()));
    // The new key name can be longer or shorter, so the layout is asked to measure the switch
    // again.
    m_fnSwitch->updateGeometry();
    m_keyTip->setText(QStringLiteral("Select text in another app and hold Alt+%1 to give a command.").arg(holdKeyLabel()));

    // From here to the reset, the handlers of the editor and both switches ignore their signals,
    // since the values come from the model and not from the user.
    m_syncing = true;
    // setPlainText() drops the cursor position and the undo history. Typing comes back here
    // through the model, so writing equal text would move the cursor to the start after each key.
    if (m_editor->toPlainText() != text)
        m_editor->setPlainText(text);
    m_fnSwitch->setChecked(m_voice.fnEnabled());
    m_whisper->setChecked(m_voice.preferences().whisper());
    m_syncing = false;

    m_editor->setPlaceholderText(voicePage::placeholder(m_command));
    // Editing is possible only between takes, so that typed changes do not mix with text the take
    // is writing.
    m_editor->setReadOnly(!idle);
    m_editor->setEnabled(idle);
    m_restore->setVisible(voicePage::restoreShown(m_voice.original(), text));
    m_restore->setEnabled(idle);
    m_clear->setEnabled(!text.isEmpty() && idle);
    // Unlike Clear, Copy stays available during a take, because it does not alter the draft.
    m_copy->setEnabled(!text.isEmpty());

    const VoicePreferences& prefs = m_voice.preferences();
    m_status->setText(voicePage::status(phase, m_voice.activityLabel(), m_voice.feedback(),
                                        LocalWhisper::usesPack(prefs.localeID(), prefs.preferWhisper())));

    const FnReadiness readiness = m_voice.readiness();
    const voicePage::ReadinessLine line = voicePage::readinessLine(readiness);
    // The setup button and the readiness row exclude each other. For a microphone problem the row
    // shows the hint and Recheck; when ready it shows the mark and the hint; when off, the hint
    // alone.
    m_setUp->setVisible(line == voicePage::ReadinessLine::setUpButton);
    m_setUp->setToolTip(hint(readiness));
    m_readinessRow->setVisible(line != voicePage::ReadinessLine::setUpButton);
    m_readyMark->setVisible(line == voicePage::ReadinessLine::readyHint);
    m_hint->setText(m_voice.readinessHint());
    m_recheck->setVisible(line == voicePage::ReadinessLine::hintWithRecheck);

    m_whisper->setEnabled(idle);
    m_settings->setEnabled(idle);
    m_dictateMode->setEnabled(idle);
    m_commandMode->setEnabled(idle);
    m_commandTip->setVisible(m_command);

    const bool listening = phase == Phase::listening;
    m_hold->setListening(listening);
    m_meter->setVisible(listening);
    m_holdIcon->setVisible(!listening);
    const QString holdText = listening
                                 ? voicePage::listeningHint(m_voice.elapsedSeconds(), m_holding, m_voice.activityLabel())
                                 : voicePage::holdLabel(phase, m_command);
    // The words share the button with whichever of the meter and the icon is showing, and the two
    // differ in width.
    const int side = listening ? m_meter->sizeHint().width() : m_holdIcon->sizeHint().width();
    // The room is the column less both 10 pixel margins, the 8 pixel gap and the meter or icon:
    // with a side of 16 that is 304 − 20 − 8 − 16 = 260. The cast holds because the constructor
    // makes this label a FittedLabel.
    static_cast<FittedLabel*>(m_holdText)->setLine(holdText, kColumnWidth - 2 * 10 - 8 - side);
    // The button has no text of its own, as its words sit in a child label, so a screen reader
    // needs them here.
    m_hold->setAccessibleName(holdText);
    // Black reads on the solid coral fill, and coral on the faded one shown while listening.
    m_holdText->setStyleSheet(
        QStringLiteral("color: %1;").arg(listening ? Color::coral().name() : QStringLiteral("black")));

    // Stands at the end so that the page is already up to date when the sheet opens over it.
    if (m_voice.showSettings() && !m_sheet)
        openSettings();
}

} // namespace molvik
