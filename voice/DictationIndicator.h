#pragma once

#include "voice/Dictation.h"
#include "voice/DictationClock.h"

#include <QImage>
#include <QPainterPath>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QPushButton;

namespace molvik {

class Clock;
class ClockTimer;
class SpeechMeter;

// What the plate reads of the controller, taken at once so the decisions
// below are plain functions of it.
struct IndicatorState {
    Dictation::Phase phase = Dictation::Phase::idle;
    bool commanding = false;
    std::optional<QString> destinationLabel;
    int elapsedSeconds = 0;
    bool usingFn = false;
    QString rawSpeech;
    QString text;
    DictationClock::Stop stopReason = DictationClock::Stop::released;
    // The quiet-speech boost of the voice preferences.
    bool whisper = false;
    QString activityLabel;
};
IndicatorState indicatorState(const Dictation& voice);

namespace indicator {

inline constexpr qreal kWidth = 340;
inline constexpr qreal kPlateHeight = 68;
inline constexpr qreal kPanelHeight = 80;

// A spring by duration and bounce; value(t) runs from 0 towards 1.
struct Spring {
    double duration;
    double bounce;
    double value(double t) const;
    // When the remaining motion is too small to see.
    double settleTime() const;
};
inline constexpr Spring kEntry{0.46, 0.3};
inline constexpr Spring kExit{0.2, 0.0};

bool listening(const IndicatorState& s, const std::optional<QString>& result);
// "Command", "Whisper" or "Listening".
QString mode(const IndicatorState& s);
// The header's first word(s) while listening.
QString heading(const IndicatorState& s);
QString headingAccessibleName(const IndicatorState& s);
// The words heard so far while listening; none when empty.
std::optional<QString> transcript(const IndicatorState& s, const std::optional<QString>& result);
// "Release to finish · 30 min max".
QString placeholder();

// The row under the header. Absent when the state has none.
struct SecondRow {
    QString text;
    bool quiet = false;
    QString accessibleName;
};
std::optional<SecondRow> secondRow(const IndicatorState& s, const std::optional<QString>& result);
// The header while not listening (and for the outcome, its text).
bool showsMeter(const IndicatorState& s, const std::optional<QString>& result);

// Whether the plate is out: 1 as its target progress, else 0.
bool shown(bool retract, bool appeared, bool animatesIn, bool reduceMotion);

// The plate at a progress of its drop: its frame (top centre of the panel),
// and how the contents are drawn inside it.
struct Drop {
    QRectF frame;
    double contentOpacity = 0;
    double contentScale = 0;
};
Drop drop(double progress, std::optional<qreal> cameraWidth);
// The plate's outline in a rectangle; open across the neck when hanging
// from a camera housing.
QPainterPath shell(const QRectF& rect, std::optional<qreal> cameraWidth);
// The mark's hop, 0 at rest and 1 at the top, seconds after it started.
double lift(double seconds);

} // namespace indicator

// The plate of the dictation panel: the mark on the left and the live state
// of the take, or its outcome with an optional Copy button, on the right.
// It redraws whenever the controller changes.
class DictationIndicator : public QWidget {
    Q_OBJECT
public:
    struct Inputs {
        std::optional<QString> result;
        std::optional<QImage> mark;
        std::function<void()> copyAction;
        std::function<void()> dismissRecovery;
        std::optional<qreal> cameraWidth;
        bool animatesIn = false;
        bool retract = false;
        bool reduceMotion = false;
    };

    DictationIndicator(Dictation& voice, Clock& clock, Inputs inputs, QWidget* parent = nullptr);
    ~DictationIndicator() override;

    const Inputs& inputs() const { return m_inputs; }
    void setAnimatesIn(bool value);
    void setRetract(bool value);
    void setCameraWidth(std::optional<qreal> value);
    void setCopyAction(std::function<void()> action, std::function<void()> dismissRecovery);

    double progress() const { return m_progress; }
    QPushButton* copyButton() const { return m_copy; }
    QString headerText() const;
    QString secondRowText() const;
    // The mark's hop now, 0 at rest.
    double liftValue() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void refresh();
    void retarget();
    void step();
    void placeContent();

    Dictation& m_voice;
    Clock& m_clock;
    Inputs m_inputs;
    bool m_appeared = false;
    double m_progress = 1;
    double m_from = 1;
    double m_target = 1;
    Duration m_animationStart{};
    indicator::Spring m_spring = indicator::kEntry;
    std::unique_ptr<ClockTimer> m_animation;

    bool m_wasListening = false;
    std::optional<Duration> m_hopStart;
    std::unique_ptr<ClockTimer> m_hop;

    // What the Copy button refers to, to notice when it changes.
    struct Recovery {
        std::optional<QString> text;
        Dictation::Phase phase;
        bool offers;
        bool operator==(const Recovery&) const = default;
    };
    std::optional<Recovery> m_recovery;

    QWidget* m_content = nullptr;
    QWidget* m_markView = nullptr;
    QLabel* m_outcome = nullptr;
    QPushButton* m_copy = nullptr;
    QWidget* m_live = nullptr;
    QLabel* m_heading = nullptr;
    QLabel* m_clockLabel = nullptr;
    SpeechMeter* m_meter = nullptr;
    QLabel* m_second = nullptr;
};

} // namespace molvik
