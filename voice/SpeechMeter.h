#pragma once

#include <QWidget>

#include <memory>
#include <optional>

namespace molvik {

class Clock;
class ClockTimer;
class SpeechWaveform;

// The waveform's bars as short rounded coral sticks, redrawn up to 40 times
// a second while visible, each time at the clock's present moment; with a
// preview time, drawn once, frozen at that time.
class SpeechMeter : public QWidget {
    Q_OBJECT
public:
    static constexpr int kHeight = 22;

    SpeechMeter(SpeechWaveform& waveform, Clock& clock, int count, std::optional<double> previewTime = std::nullopt,
                QWidget* parent = nullptr);
    ~SpeechMeter() override;

    QSize sizeHint() const override;
    // Still bars of one height whose opacity follows the newest three.
    void setReduceMotion(bool value);

    // One bar as drawn at a time: its rectangle inside the meter's frame and
    // its opacity.
    struct Bar {
        QRectF rect;
        double opacity;
    };
    std::vector<Bar> layout(double time) const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    SpeechWaveform& m_waveform;
    Clock& m_clock;
    int m_count;
    std::optional<double> m_previewTime;
    bool m_reduceMotion = false;
    std::unique_ptr<ClockTimer> m_redraw;
};

} // namespace molvik
