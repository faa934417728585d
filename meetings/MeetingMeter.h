#pragma once

#include <QWidget>

#include <array>
#include <vector>

class QVariantAnimation;

namespace molvik {

// The bar-style level meter of the meeting audio: one capsule per gain,
// each e × 25 × gain + 3 high, the row's opacity following the level.
namespace meter {

inline constexpr std::array<double, 15> kStandardGains{0.2, 0.45, 0.75, 0.4, 0.6, 1.0, 0.8, 0.48,
                                                       0.35, 0.78, 0.95, 0.6, 0.4, 0.55, 0.25};
inline constexpr double kBarWidth = 2.5;
inline constexpr double kSpacing = 2;
inline constexpr double kStillHeight = 13;
inline constexpr int kAnimationMs = 90;

// The level clamped to 0…1; a level that is not a number reads as 0.
double effective(float level);
// A bar's height in pixels for an effective level.
double barHeight(double e, double gain, bool reduceMotion);
double opacity(double e);
double width(std::size_t bars);
// The accessible value: the whole percent, fraction dropped ("45 percent").
QString accessibleValue(double e);

} // namespace meter

class MeetingMeter : public QWidget {
    Q_OBJECT
public:
    explicit MeetingMeter(std::vector<double> gains = {meter::kStandardGains.begin(), meter::kStandardGains.end()},
                          QWidget* parent = nullptr);

    // A new level; with reduced motion the bars stand still at one height
    // and nothing animates.
    void setLevel(float level);
    void setReduceMotion(bool reduce);
    double level() const { return m_target; }
    // The effective level drawn now (mid-animation it lies between two).
    double drawn() const { return m_drawn; }
    const std::vector<double>& gains() const { return m_gains; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::vector<double> m_gains;
    double m_target = 0;
    double m_drawn = 0;
    bool m_reduceMotion = false;
    QVariantAnimation* m_animation = nullptr;
};

} // namespace molvik
