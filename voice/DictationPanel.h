#pragma once

#include "voice/Dictation.h"

#include <QImage>
#include <QObject>
#include <QPointer>
#include <QRect>

#include <functional>
#include <memory>
#include <optional>

class QWidget;

namespace molvik {

class Clock;
class ClockTimer;
class DictationIndicator;

namespace dictationPanel {
// The outcome takes clicks only while an undelivered text can be copied.
bool interactive(bool show, Dictation::Phase phase, bool offersCopy, const std::optional<QString>& recovery);
// How long the outcome stays before it retracts.
std::chrono::milliseconds hideDelay(bool interactive);
// Copy copies only the text it was offered for, and only while nothing has
// started since; otherwise the panel closes.
enum class CopyPress { copy, dismiss };
CopyPress copyPress(Dictation::Phase phase, bool offersCopy, const std::optional<QString>& now,
                    const std::optional<QString>& offered);
} // namespace dictationPanel

// Where the panel goes on a screen: at the top centre, just below the
// desktop's top panel, kept inside the area windows may use.
QRect dictationPanelFrame(const QRect& screen, const QRect& available);

// The floating dictation panel: shown at once when a take starts, switched to
// the outcome when it ends, hidden again after a moment. It never takes focus
// and lets clicks through, except while it offers to copy an undelivered text.
class DictationPanel : public QObject {
    Q_OBJECT
public:
    DictationPanel(Dictation& voice, Clock& clock, std::function<void(bool)> visibilityChanged,
                   std::optional<QImage> mark = std::nullopt, QObject* parent = nullptr);
    ~DictationPanel() override;

    QWidget* panel() const { return m_panel; }
    // The plate shown now; null while hidden.
    DictationIndicator* indicator() const;
    // True shows the live state now; false shows the outcome and hides after
    // a moment (nothing when already hidden).
    void update(bool show);
    // Takes the panel off screen at once.
    void dismiss();
    // Whether clicks reach the panel.
    bool interactive() const;
    // The accessibility setting to reduce motion; none reads as off.
    std::function<bool()> reduceMotion;

private:
    void setInteractive(bool value);
    void reposition();
    void hideLater(DictationIndicator* shown, bool interactive);
    void copy(QPointer<DictationIndicator> shown, const std::optional<QString>& recovery);
    void close(QPointer<DictationIndicator> shown);
    // The handlers act only for the plate they were made for, while it takes
    // clicks.
    bool current(const QPointer<DictationIndicator>& shown) const;

    Dictation& m_voice;
    Clock& m_clock;
    std::function<void(bool)> m_visibilityChanged;
    std::optional<QImage> m_mark;
    QWidget* m_panel = nullptr;
    QPointer<DictationIndicator> m_indicator;
    std::unique_ptr<ClockTimer> m_dismissal;
};

} // namespace molvik
