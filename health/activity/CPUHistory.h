#pragma once

#include "health/activity/HeatGate.h"

#include <QDateTime>
#include <QPointF>
#include <QSizeF>
#include <QString>
#include <QWidget>

#include <optional>
#include <vector>

class QLabel;

namespace molvik {

class MacHeatWatch;

namespace activity {
class ElidedLabel;
class InlineButton;
class Popover;
} // namespace activity

// What the CPU history graph shows for a history, a pointer position and a
// plot size: everything it draws and writes, decided without a widget.
struct CPUHistoryScene {
    std::vector<double> grid; // heights of the dashed lines
    std::vector<std::vector<QPointF>> segments;
    std::optional<QPointF> ring; // around the peak
    std::optional<QPointF> dot;  // the pointed or the last sample
    std::optional<MacLoadPoint> pointed;
    std::optional<MacLoadPoint> peak;
    QString caption;
    std::optional<QString> peakButton; // "Peak 87%"
    QString accessibleValue;
};

// The small graph of the whole machine's CPU use over the heat watch's
// samples. Pointing at it tells a moment's time, share and what was busy;
// a click, the peak button or the accessibility action opens a snapshot.
class CPUHistory : public QWidget {
    Q_OBJECT
public:
    static constexpr int kPlotHeight = 49;
    static constexpr double kInset = 5;
    static constexpr double kBreak = 45; // seconds between samples that break the line

    explicit CPUHistory(MacHeatWatch& watch, QWidget* parent = nullptr);

    static CPUHistoryScene scene(const std::vector<MacLoadPoint>& history, std::optional<double> hover, QSizeF plot);
    // "Collecting samples", "45s ago", "5m ago", "4m 45s ago".
    static QString caption(double duration);
    // The fraction of the history's span under a horizontal position.
    static double fraction(double x, double plotWidth);
    // What was busy at a sample: its group, its leader's task, else the heat.
    static QString pointedLabel(const MacLoadPoint& sample);

    std::optional<double> hover() const { return m_hover; }
    const std::optional<MacLoadPoint>& inspected() const { return m_inspected; }
    // Opens the snapshot of the nearest sample, or closes it when none is near.
    void inspect(std::optional<MacLoadPoint> sample);
    void inspectPeak();
    CPUHistoryScene scene() const;
    QWidget* plot() const { return m_plot; }
    activity::InlineButton* peakButton() const { return m_peak; }
    activity::Popover* popover() const { return m_popover; }

private:
    friend class CPUHistoryPlot;
    void setHover(std::optional<double> x);
    void clickAt(double x);
    void refresh();

    MacHeatWatch& m_watch;
    std::optional<double> m_hover;
    double m_plotWidth = 1;
    std::optional<MacLoadPoint> m_inspected;

    QWidget* m_plot = nullptr;
    QWidget* m_normal = nullptr;
    QWidget* m_pointing = nullptr;
    QLabel* m_caption = nullptr;
    activity::InlineButton* m_peak = nullptr;
    QWidget* m_peakSpace = nullptr;
    QLabel* m_time = nullptr;
    QLabel* m_cpu = nullptr;
    activity::ElidedLabel* m_label = nullptr;
    activity::Popover* m_popover = nullptr;
};

} // namespace molvik
