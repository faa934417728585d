/*
 * Shows recent CPU load as a graph with a caption row below it, and opens a popover about the
 * sample that was clicked. One pure function turns the history, the pointer's place and the plot
 * size into a scene, which holds the shapes and the texts; painting, captions and accessibility
 * all read from such a scene and so agree. A change in the watch or a pointer move leads to
 * refresh(), which updates the labels and asks the plot to repaint. The plot reports its width
 * back to the graph, which needs it to turn a pointer position into a time.
 */
#include "health/activity/CPUHistory.h"

#include "health/activity/ActivityDetails.h"
#include "health/activity/ActivityLook.h"
#include "health/activity/ActivityWidgets.h"
#include "health/activity/MacActivitySummary.h"
#include "health/activity/MacHeatWatch.h"
#include "health/activity/ProcessText.h"
#include "platform/Look.h"
#include "platform/Palette.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include <cmath>

namespace molvik {

namespace {

const QString kInspectPeak = QStringLiteral("Inspect peak CPU use");

// Time runs left to right with the newest sample at the right inset, and y grows downwards. With a
// span of 600 seconds, a sample 150 seconds before the end lies at 1 - 0.25 = 0.75 of the width; a
// load of 25 lies at 0.75 of the height. The span must be above zero and the load a finite number,
// which scene() sees to.
QPointF position(const MacLoadPoint& sample, const QDateTime& end, double span, QSizeF size)
{
    const double w = size.width() - 2 * CPUHistory::kInset;
    const double h = size.height() - 2 * CPUHistory::kInset;
    const double cpu = std::clamp(sample.cpu, 0.0, 100.0);
    return {CPUHistory::kInset + w * (1 - secondsBetween(sample.time, end) / span),
            CPUHistory::kInset + h * (1 - cpu / 100)};
}

// The graph is one accessibility element with a value and an action.
class CPUHistoryAccessible final : public QAccessibleWidget {
public:
    explicit CPUHistoryAccessible(CPUHistory* graph) : QAccessibleWidget(graph, QAccessible::Chart) {}

    QString text(QAccessible::Text t) const override
    {
        switch (t) {
        case QAccessible::Name: return QStringLiteral("CPU history");
        case QAccessible::Value: return graph()->scene().accessibleValue;
        default: return QAccessibleWidget::text(t);
        }
    }
    // Reporting no children hides the labels and the peak button from assistive tools; the peak is
    // reached through the action below instead.
    int childCount() const override { return 0; }
    QAccessibleInterface* child(int) const override { return nullptr; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QStringList actionNames() const override { return QAccessibleWidget::actionNames() << kInspectPeak; }
    QString localizedActionDescription(const QString& name) const override
    {
        return name == kInspectPeak ? kInspectPeak : QAccessibleWidget::localizedActionDescription(name);
    }
    void doAction(const QString& name) override
    {
        if (name == kInspectPeak)
            graph()->inspectPeak();
        else
            QAccessibleWidget::doAction(name);
    }

private:
    CPUHistory* graph() const { return static_cast<CPUHistory*>(widget()); }
};

QAccessibleInterface* accessibleGraph(const QString& className, QObject* object)
{
    // Qt asks each installed factory for an object's interface, so null is returned for other
    // classes. The string must equal the class name with its namespace: after a rename the graph
    // would fall back to the plain widget interface without any error.
    if (className == QLatin1String("molvik::CPUHistory") && object && object->isWidgetType())
        return new CPUHistoryAccessible(static_cast<CPUHistory*>(object));
    return nullptr;
}

} // namespace

// The plot: draws the scene and turns the pointer into the graph's state.
class CPUHistoryPlot final : public QWidget {
public:
    explicit CPUHistoryPlot(CPUHistory& graph) : QWidget(&graph), m_graph(graph)
    {
        // Without tracking, move events would arrive only while a button is held.
        setMouseTracking(true);
        setFixedHeight(CPUHistory::kPlotHeight);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        setToolTip(QStringLiteral("Click a point to see what was busy then."));
        setCursor(Qt::PointingHandCursor);
    }

protected:
    void mouseMoveEvent(QMouseEvent* event) override { m_graph.setHover(event->position().x()); }
    void leaveEvent(QEvent*) override { m_graph.setHover(std::nullopt); }
    void mousePressEvent(QMouseEvent* event) override
    {
        if (event->button() == Qt::LeftButton)
            m_graph.clickAt(event->position().x());
    }
    void resizeEvent(QResizeEvent*) override
    {
        // scene() and clickAt() both use this width, so a click finds the same sample that was
        // drawn under the pointer.
        m_graph.m_plotWidth = width();
        update();
    }
    void paintEvent(QPaintEvent*) override;

private:
    CPUHistory& m_graph;
};

void CPUHistoryPlot::paintEvent(QPaintEvent*)
{
    const CPUHistoryScene s = m_graph.scene();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const double w = width();
    const double h = height();

    QPen grid(look::white(0.12), 0.7, Qt::CustomDashLine, Qt::FlatCap);
    // Dash lengths are in pen widths.
    grid.setDashPattern({3 / 0.7, 4 / 0.7});
    p.setPen(grid);
    for (const double y : s.grid)
        p.drawLine(QPointF(CPUHistory::kInset, y), QPointF(w - CPUHistory::kInset, y));

    QColor top = Color::coral();
    top.setAlphaF(0.46f);
    QColor bottom = Color::coral();
    bottom.setAlphaF(0.01f);
    // The gradient spans the whole plot, not one segment, so equal loads have the same shade
    // everywhere.
    QLinearGradient fill(0, 0, 0, h);
    fill.setColorAt(0, top);
    fill.setColorAt(1, bottom);
    QPen line(Color::coral(), 2.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    for (const std::vector<QPointF>& segment : s.segments) {
        // A single point gives neither a line nor an area; such a sample shows only if the ring or
        // the dot falls on it.
        if (segment.size() < 2)
            continue;
        QPainterPath area;
        area.moveTo(segment.front());
        QPainterPath stroke;
        stroke.moveTo(segment.front());
        for (std::size_t i = 1; i < segment.size(); ++i) {
            area.lineTo(segment[i]);
            stroke.lineTo(segment[i]);
        }
        // The stroke follows the samples alone, while the area goes on down to the bottom edge and
        // back, so that no line is drawn along its sides.
        area.lineTo(segment.back().x(), h);
        area.lineTo(segment.front().x(), h);
        area.closeSubpath();
        p.fillPath(area, fill);
        p.strokePath(stroke, line);
    }
    if (s.ring) {
        p.setPen(QPen(Qt::white, 1.4));
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(*s.ring, 3, 3);
    }
    if (s.dot) {
        QColor halo = Color::coral();
        halo.setAlphaF(0.22f);
        p.setPen(Qt::NoPen);
        p.setBrush(halo);
        p.drawEllipse(*s.dot, 6.5, 6.5);
        p.setBrush(Color::coral());
        p.drawEllipse(*s.dot, 3.3, 3.3);
    }
}

QString CPUHistory::caption(double duration)
{
    // Written as a negation so that a duration that is not a number ends here as well.
    if (!(duration >= 1))
        return QStringLiteral("Collecting samples");
    // The upper limit keeps the conversion within the range of qint64. Fractions are dropped:
    // 125.7 becomes 125 and reads "2m 5s ago", 120 reads "2m ago" and 45 reads "45s ago".
    const auto seconds = static_cast<qint64>(std::min(duration, 9.0e15));
    const qint64 m = seconds / 60;
    const qint64 s = seconds % 60;
    if (m > 0 && s > 0)
        return QStringLiteral("%1m %2s ago").arg(m).arg(s);
    if (m > 0)
        return QStringLiteral("%1m ago").arg(m);
    return QStringLiteral("%1s ago").arg(s);
}

double CPUHistory::fraction(double x, double plotWidth)
{
    // The inverse of the horizontal part of position(): the left inset gives 0 and the right one
    // 1. A pointer outside the insets gives a value below 0 or above 1. The lower bound of 1
    // avoids a division by zero in a very narrow plot.
    return (x - kInset) / std::max(plotWidth - 2 * kInset, 1.0);
}

QString CPUHistory::pointedLabel(const MacLoadPoint& sample)
{
    // The group's name comes first, then the title of the leading process, put together as a task
    // of that process alone. With neither, the label tells the heat state.
    if (sample.group)
        return displayText(sample.group->name);
    if (!sample.leader)
        return activity::pressureTitle(sample.heat);
    return displayText(MacActivitySummary::Work{*sample.leader, {*sample.leader}}.title());
}

// Depends only on its arguments. The history must run from oldest to newest, since its first and
// last entries are taken as the ends of the time axis.
CPUHistoryScene CPUHistory::scene(const std::vector<MacLoadPoint>& history, std::optional<double> hover, QSizeF plot)
{
    CPUHistoryScene s;
    const double h = plot.height() - 2 * kInset;
    // Four lines at equal distances, from full load at the top inset to zero at the bottom one.
    for (int i = 0; i <= 3; ++i)
        s.grid.push_back(kInset + h * i / 3.0);
    const double duration = history.empty() ? 0 : secondsBetween(history.front().time, history.back().time);
    s.caption = caption(duration);
    s.peak = MacLoadPoint::peak(history);
    if (hover)
        s.pointed = MacLoadPoint::nearest(history, fraction(*hover, plot.width()));
    // Without a peak the text is 0; a peak that has no whole number shows a dash.
    const auto peakWhole = s.peak ? activity::whole(s.peak->cpu) : std::optional<qint64>(0);
    const QString peakText = peakWhole ? QString::number(*peakWhole) : QStringLiteral("—");
    s.accessibleValue =
        history.empty() ? s.caption : s.caption + QStringLiteral(" to now, peak ") + peakText + QStringLiteral(" percent");
    // A lone sample is its own peak, so the button waits for a second one.
    if (s.peak && history.size() > 1)
        s.peakButton = QStringLiteral("Peak ") + peakText + QLatin1Char('%');
    // The grid, caption and accessible value are already set for an empty history; the code below
    // needs at least one sample.
    if (history.empty())
        return s;

    const QDateTime end = history.back().time;
    // One sample alone has a duration of 0. The lower bound avoids dividing by it, and the sample
    // lands at the right edge.
    const double span = std::max(duration, 0.001);
    const auto at = [&](const MacLoadPoint& sample) -> std::optional<QPointF> {
        // A share that is not a number has no place on the plot.
        if (!std::isfinite(sample.cpu))
            return std::nullopt;
        return position(sample, end, span, plot);
    };
    std::vector<QPointF> current;
    const MacLoadPoint* previous = nullptr;
    for (const MacLoadPoint& sample : history) {
        const auto point = at(sample);
        const double gap = previous ? secondsBetween(previous->time, sample.time) : 0;
        // A long gap ends the segment before the new sample is added, so no line bridges a time
        // without readings. The negated test also breaks at exactly kBreak.
        if (previous && !(gap < kBreak) && !current.empty()) {
            s.segments.push_back(std::move(current));
            current.clear();
        }
        // A sample without a point ends the segment too. The vector is cleared after the move
        // because a moved-from vector has no specified content.
        if (!point) {
            if (!current.empty())
                s.segments.push_back(std::move(current));
            current.clear();
        } else {
            current.push_back(*point);
        }
        // Set for samples without a point as well, so a gap is measured between neighbours in the
        // history and not between drawn points.
        previous = &sample;
    }
    if (!current.empty())
        s.segments.push_back(std::move(current));

    // A peak that is the newest sample or the pointed one gets no ring, as the dot below can mark
    // it.
    if (s.peak && s.peak->time != end && !(s.pointed && s.pointed->time == s.peak->time))
        s.ring = at(*s.peak);
    // The dot follows the pointer, and rests on the newest sample when nothing is pointed at.
    s.dot = at(s.pointed ? *s.pointed : history.back());
    return s;
}

CPUHistory::CPUHistory(MacHeatWatch& watch, QWidget* parent) : QWidget(parent), m_watch(watch)
{
    // A local static runs its initializer once, so the factory is installed with the first graph
    // and not again for later ones.
    static const bool installed = [] {
        QAccessible::installFactory(accessibleGraph);
        return true;
    }();
    Q_UNUSED(installed);

    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(5);
    m_plot = new CPUHistoryPlot(*this);
    stack->addWidget(m_plot);

    const QFont captionFont = activity::font(11, QFont::Medium);
    const auto quietLabel = [&](QWidget* parent, const QColor& color) {
        auto* label = new QLabel(parent);
        label->setTextFormat(Qt::PlainText);
        label->setFont(captionFont);
        QPalette palette = label->palette();
        palette.setColor(QPalette::WindowText, color);
        label->setPalette(palette);
        return label;
    };

    m_normal = new QWidget(this);
    auto* normal = new QHBoxLayout(m_normal);
    normal->setContentsMargins(0, 0, 0, 0);
    m_caption = quietLabel(m_normal, Color::quiet());
    normal->addWidget(m_caption);
    normal->addStretch(1);
    auto peakStyle = activity::InlineStyle::of(11, QFont::Medium, Color::coral(), 3);
    peakStyle.trailingSymbolSize = 9;
    m_peak = new activity::InlineButton(QString(), QString(), QStringLiteral("chevron.right"), peakStyle, m_normal);
    m_peak->setToolTip(QStringLiteral("See what was busy at peak CPU use"));
    connect(m_peak, &QAbstractButton::clicked, this, &CPUHistory::inspectPeak);
    normal->addWidget(m_peak);
    // This empty widget balances the stretch before the button, which puts the button between two
    // equal spaces. refresh() shows and hides both together.
    m_peakSpace = new QWidget(m_normal);
    m_peakSpace->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    normal->addWidget(m_peakSpace, 1);
    QLabel* now = quietLabel(m_normal, Color::quiet());
    now->setText(QStringLiteral("Now"));
    normal->addWidget(now);
    stack->addWidget(m_normal);

    m_pointing = new QWidget(this);
    auto* pointing = new QHBoxLayout(m_pointing);
    pointing->setContentsMargins(0, 0, 0, 0);
    m_time = quietLabel(m_pointing, Color::quiet());
    m_cpu = quietLabel(m_pointing, Color::coral());
    pointing->addWidget(m_time);
    pointing->addWidget(m_cpu);
    pointing->addStretch(1);
    m_label = new activity::ElidedLabel(QString(), m_pointing);
    m_label->setFont(captionFont);
    m_label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    QPalette palette = m_label->palette();
    palette.setColor(QPalette::WindowText, Color::quiet());
    m_label->setPalette(palette);
    pointing->addWidget(m_label, 1);
    stack->addWidget(m_pointing);

    m_popover = new activity::Popover(this);
    // However the popover is closed, the sample it was showing is forgotten.
    connect(m_popover, &activity::Popover::closed, this, [this] { m_inspected.reset(); });

    setFocusPolicy(Qt::NoFocus);
    connect(&watch, &Observable::changed, this, &CPUHistory::refresh);
    // Comes last because it writes to the labels, button and plot created above.
    refresh();
}

CPUHistoryScene CPUHistory::scene() const
{
    return scene(m_watch.history(), m_hover, QSizeF(m_plotWidth, kPlotHeight));
}

void CPUHistory::setHover(std::optional<double> x)
{
    // Skips the work when the pointer moved only up or down.
    if (x == m_hover)
        return;
    m_hover = x;
    refresh();
}

void CPUHistory::clickAt(double x)
{
    inspect(MacLoadPoint::nearest(m_watch.history(), fraction(x, m_plotWidth)));
}

void CPUHistory::inspectPeak()
{
    inspect(MacLoadPoint::peak(m_watch.history()));
}

void CPUHistory::inspect(std::optional<MacLoadPoint> sample)
{
    // No sample, as for a click when nothing is found, closes the popover. The reset is still
    // needed, since a popover that is already hidden sends no closed signal.
    if (!sample) {
        m_popover->hide();
        m_inspected.reset();
        return;
    }
    m_inspected = std::move(sample);
    // Reads the stored sample, as the parameter has been moved from. setContent() deletes the
    // previous snapshot, and opening again after it places the popover for the new size.
    m_popover->setContent(new ActivitySnapshot(*m_inspected, QStringLiteral("CPU activity"), m_watch.cores()));
    m_popover->open(m_plot);
}

void CPUHistory::refresh()
{
    const CPUHistoryScene s = scene();
    m_caption->setText(s.caption);
    m_peak->setVisible(s.peakButton.has_value());
    m_peakSpace->setVisible(s.peakButton.has_value());
    if (s.peakButton) {
        m_peak->setText(*s.peakButton);
        m_peak->updateGeometry();
    }
    // Exactly one of the two rows is visible: the caption row, or the details of the pointed
    // sample in its place.
    m_normal->setVisible(!s.pointed);
    m_pointing->setVisible(s.pointed.has_value());
    if (s.pointed) {
        m_time->setText(activity::timeOfDay(s.pointed->time, true));
        m_cpu->setText(activity::wholePercent(s.pointed->cpu));
        m_label->setFullText(pointedLabel(*s.pointed));
    }
    setAccessibleDescription(s.accessibleValue);
    // The plot builds its own scene when it paints, so it needs only the request.
    m_plot->update();
}

} // namespace molvik
