/*
 * Shows a dictation take in one long-lived window and puts a fresh DictationIndicator into it
 * whenever update goes through. update(true) shows the live state; update(false) shows the outcome
 * and hands over to hideLater, which runs two timers in turn through m_dismissal, the stay and
 * then the retraction, and ends in dismiss. The copy and close handlers hold a weak pointer to the
 * plate they were made for, so a press on a replaced plate does nothing. Whether clicks reach the
 * window is stored only in its window flags.
 */
#include "voice/DictationPanel.h"

#include "platform/Clock.h"
#include "platform/FloatingWindow.h"
#include "platform/Look.h"
#include "voice/Dictation.h"
#include "voice/DictationIndicator.h"

#include <QCursor>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <QWindow>

#include <algorithm>

namespace molvik {

namespace {
// The slot, not the plate, is what gets centred and kept inside the available area; the plate then
// sits one pixel in from the slot's left edge.
constexpr int kSlotWidth = 342;
constexpr int kSlotHeight = 56;
} // namespace

namespace dictationPanel {

bool interactive(bool show, Dictation::Phase phase, bool offersCopy, const std::optional<QString>& recovery)
{
    // Only the presence of a recovery counts here, so an empty string in it would still qualify.
    return !show && phase == Dictation::Phase::idle && offersCopy && recovery.has_value();
}

std::chrono::milliseconds hideDelay(bool interactive)
{
    return interactive ? 3s : 2s;
}

CopyPress copyPress(Dictation::Phase phase, bool offersCopy, const std::optional<QString>& now,
                    const std::optional<QString>& offered)
{
    // The optionals are compared by content, so a recovery that was replaced or cleared since the
    // offer dismisses instead of copying a text the user was not shown.
    if (phase != Dictation::Phase::idle || !offersCopy || now != offered)
        return CopyPress::dismiss;
    return CopyPress::copy;
}

} // namespace dictationPanel

QRect dictationPanelFrame(const QRect& screen, const QRect& available)
{
    // Linux screens have no camera housing: the plate floats free under the
    // top panel, centred on the screen.
    const int top = std::max(available.top(), screen.top());
    const int centreX = screen.x() + screen.width() / 2;
    // Computed from x and width because QRect::right() lies one pixel short of the real edge; the
    // same goes for the bottom.
    const int availableRight = available.x() + available.width();
    const int availableBottom = available.y() + available.height();
    // On a 1920x1080 screen with a 32-pixel top panel, centreX is 960 and slotX 789; slotTop is
    // min(1080, 32 + 2 + 56) - 56 = 34, so the plate lands at (790, 34). The outer max lets the
    // left edge win when the area is narrower than the slot.
    const int slotX = std::max(available.x(), std::min(availableRight - kSlotWidth, centreX - kSlotWidth / 2));
    const int slotTop = std::min(availableBottom, top + 2 + kSlotHeight) - kSlotHeight;
    return {slotX + 1, slotTop, int(indicator::kWidth), int(indicator::kPanelHeight)};
}

DictationPanel::DictationPanel(Dictation& voice, Clock& clock, std::function<void(bool)> visibilityChanged,
                               std::optional<QImage> mark, QObject* parent)
    : QObject(parent), m_voice(voice), m_clock(clock), m_visibilityChanged(std::move(visibilityChanged)),
      m_mark(std::move(mark))
{
    // A top-level widget without a parent, so the destructor has to delete it. It starts
    // transparent for input, which makes interactive() false until an outcome offers a copy.
    m_panel = new QWidget(nullptr, look::kFloatingPanelFlags | Qt::WindowTransparentForInput);
    m_panel->setAttribute(Qt::WA_ShowWithoutActivating);
    m_panel->setAttribute(Qt::WA_TranslucentBackground);
    m_panel->setWindowTitle(QStringLiteral("Molvik dictation"));
    m_panel->setFixedSize(int(indicator::kWidth), int(indicator::kPanelHeight));
    m_panel->setFocusPolicy(Qt::NoFocus);

    // With the screen as sender and this as context, the connections end when either goes away. A
    // hidden panel is skipped because update repositions it before showing it.
    auto follow = [this](QScreen* screen) {
        connect(screen, &QScreen::geometryChanged, this, [this] {
            if (m_panel->isVisible())
                reposition();
        });
        connect(screen, &QScreen::availableGeometryChanged, this, [this] {
            if (m_panel->isVisible())
                reposition();
        });
    };
    for (QScreen* screen : QGuiApplication::screens())
        follow(screen);
    // follow is captured by copy, since the constructor's local is long gone when a screen is
    // added.
    connect(qGuiApp, &QGuiApplication::screenAdded, this, [this, follow](QScreen* screen) {
        follow(screen);
        if (m_panel->isVisible())
            reposition();
    });
    connect(qGuiApp, &QGuiApplication::screenRemoved, this, [this] {
        if (m_panel->isVisible())
            reposition();
    });
}

DictationPanel::~DictationPanel()
{
    // The timer goes first, as its callback reaches m_panel. Deleting the panel then takes its
    // child plate along, and the QPointer clears itself.
    m_dismissal.reset();
    delete m_panel;
}

DictationIndicator* DictationPanel::indicator() const
{
    return m_indicator;
}

bool DictationPanel::interactive() const
{
    return !(m_panel->windowFlags() & Qt::WindowTransparentForInput);
}

void DictationPanel::setInteractive(bool value)
{
    const Qt::WindowFlags flags = value ? m_panel->windowFlags() & ~Qt::WindowTransparentForInput
                                        : m_panel->windowFlags() | Qt::WindowTransparentForInput;
    if (flags == m_panel->windowFlags())
        return;
    // setWindowFlags would hide a visible panel; the native window takes the
    // flag as it stands.
    m_panel->overrideWindowFlags(flags);
    // There is no native window before the panel is first created; the flags set on the widget
    // serve for its creation then.
    if (QWindow* window = m_panel->windowHandle())
        window->setFlags(flags);
}

void DictationPanel::update(bool show)
{
    // An outcome only replaces a take that is still on screen; it never brings up a hidden panel.
    if (!show && !m_panel->isVisible())
        return;
    // A take that ended with nothing to say (a shortcut typed with the hold
    // key) leaves no outcome behind.
    if (!show && m_voice.endedAsShortcut() && m_voice.fnFeedback().isEmpty()) {
        dismiss();
        return;
    }
    // Ends the countdown of an earlier outcome, which would otherwise go on beside the new plate.
    m_dismissal.reset();

    const bool reduce = reduceMotion && reduceMotion();
    DictationIndicator::Inputs inputs;
    if (!show)
        inputs.result = m_voice.fnFeedback();
    inputs.mark = m_mark;
    inputs.reduceMotion = reduce;
    const bool wasVisible = m_panel->isVisible();
    // The entrance is animated only when the window comes from hidden; a plate swapped in while it
    // is visible appears in place.
    inputs.animatesIn = !wasVisible;

    const bool interactive =
        dictationPanel::interactive(show, m_voice.phase(), m_voice.fnOffersCopy(), m_voice.fnRecovery());

    auto* shown = new DictationIndicator(m_voice, m_clock, std::move(inputs), m_panel);
    QPointer<DictationIndicator> weak(shown);
    if (interactive) {
        // The text is fixed at the moment of the offer, so that copyPress can later compare it
        // with what the voice holds by then.
        const std::optional<QString> recovery = m_voice.fnRecovery();
        shown->setCopyAction([this, weak, recovery] { copy(weak, recovery); }, [this, weak] { close(weak); });
    }
    setInteractive(interactive);

    if (m_indicator) {
        // Hidden at once so that two plates don't overlap, but deleted later: copy calls update
        // from the old plate's own handler, which must not destroy the plate it is still running
        // for.
        m_indicator->hide();
        m_indicator->deleteLater();
    }
    m_indicator = shown;
    shown->move(0, 0);
    shown->show();
    // Has to follow the assignment of m_indicator, because reposition returns early without one.
    reposition();

    if (show) {
        // A take starts from whichever workspace the user is on, and the
        // window manager forgets the workspace of a withdrawn window.
        if (!wasVisible)
            floatOnEveryWorkspace(m_panel);
        m_panel->show();
        m_panel->raise();
        // Reported only on the change from hidden to visible, to pair with the false that dismiss
        // reports.
        if (!wasVisible && m_visibilityChanged)
            m_visibilityChanged(true);
        return;
    }
    hideLater(shown, interactive);
}

void DictationPanel::hideLater(DictationIndicator* shown, bool interactive)
{
    QPointer<DictationIndicator> weak(shown);
    m_dismissal = m_clock.schedule(dictationPanel::hideDelay(interactive), [this, weak] {
        // Covers a plate that was deleted or replaced while the timer ran.
        if (!weak || m_indicator != weak)
            return;
        // Clicks are turned off before the retraction, so copy and close refuse a press on a plate
        // that is leaving.
        setInteractive(false);
        if (reduceMotion && reduceMotion()) {
            dismiss();
            return;
        }
        weak->setRetract(true);
        // The retraction takes the same m_dismissal slot as the stay, so update and dismiss drop
        // whichever of the two is running.
        m_dismissal = m_clock.schedule(fromSeconds(indicator::kExit.duration), [this, weak] {
            if (weak && m_indicator == weak)
                dismiss();
        });
    });
}

bool DictationPanel::current(const QPointer<DictationIndicator>& shown) const
{
    return shown && m_indicator == shown && interactive();
}

void DictationPanel::copy(QPointer<DictationIndicator> shown, const std::optional<QString>& recovery)
{
    if (!current(shown))
        return;
    if (dictationPanel::copyPress(m_voice.phase(), m_voice.fnOffersCopy(), m_voice.fnRecovery(), recovery) ==
        dictationPanel::CopyPress::dismiss) {
        dismiss();
        return;
    }
    m_voice.copyFnRecovery();
    // Rebuilds the plate from the voice's state after the copy and starts a new countdown.
    update(false);
}

void DictationPanel::close(QPointer<DictationIndicator> shown)
{
    if (current(shown))
        dismiss();
}

void DictationPanel::dismiss()
{
    m_dismissal.reset();
    // Done ahead of the visibility check, so a hidden panel also goes back to letting clicks
    // through.
    setInteractive(false);
    // Makes repeated calls harmless: visibilityChanged(false) is reported once for each time the
    // panel is hidden.
    if (!m_panel->isVisible())
        return;
    m_panel->hide();
    if (m_indicator) {
        m_indicator->hide();
        m_indicator->deleteLater();
        m_indicator = nullptr;
    }
    // Called last, when the panel is already hidden and m_indicator is null.
    if (m_visibilityChanged)
        m_visibilityChanged(false);
}

void DictationPanel::reposition()
{
    // The panel follows the mouse pointer's screen, with the primary screen as fallback when the
    // pointer is on none.
    QScreen* screen = QGuiApplication::screenAt(QCursor::pos());
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (!screen || !m_indicator)
        return;
    m_indicator->setCameraWidth(std::nullopt);
    const QRect frame = dictationPanelFrame(screen->geometry(), screen->availableGeometry());
    if (m_panel->geometry() != frame)
        m_panel->setGeometry(frame);
}

} // namespace molvik
