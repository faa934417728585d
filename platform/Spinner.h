#pragma once

#include <QWidget>

#include <memory>

namespace molvik {

class Clock;
class ClockTimer;

// The small spinning progress indicator, 16 × 16. It turns on the injected
// clock only while it can be seen: the panels that hold one live hidden all
// day and must cost no wake-ups then.
class Spinner final : public QWidget {
public:
    Spinner(Clock& clock, QWidget* parent = nullptr);
    ~Spinner() override;

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    Clock& m_clock;
    std::unique_ptr<ClockTimer> m_turn;
    int m_angle = 0;
};

} // namespace molvik
