#pragma once

#include <QWidget>

namespace molvik {

// The seconds left before a recording starts: the digit inside a 28 × 28
// ring whose coral arc, from the top and clockwise, shows digit ÷ 3 of it.
// One accessibility element, "Recording in " and the digit. The recording
// controls show it during the countdown.
class CountdownIndicator : public QWidget {
    Q_OBJECT
public:
    static constexpr int kSide = 28;

    explicit CountdownIndicator(int digit, QWidget* parent = nullptr);

    int digit() const { return m_digit; }
    QSize sizeHint() const override { return {kSide, kSide}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int m_digit;
};

} // namespace molvik
