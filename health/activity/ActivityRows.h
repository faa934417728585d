#pragma once

#include "health/activity/MacActivitySummary.h"

#include <QAbstractButton>
#include <QWidget>

#include <functional>

namespace molvik {

// One task of the Activity list: its symbol, title, origin and share of
// the machine. The row is the button; the page handles its click.
class ActivityRow : public QAbstractButton {
    Q_OBJECT
public:
    static constexpr int kHeight = 55;

    ActivityRow(MacActivitySummary::Work work, bool top, int cores, QWidget* parent = nullptr);
    // Shows another reading in the same row, so focus and hover stay.
    void setWork(MacActivitySummary::Work work, bool top, int cores);

    // "iphone" for a simulator's task, else the lead's own symbol.
    static QString symbolOf(const MacActivitySummary::Work& work);
    static QString helpText(const MacActivitySummary::Work& work);
    static QString accessibilityHint(const MacActivitySummary::Work& work);
    // The sum over every member, as a share of the machine.
    static QString shareText(const MacActivitySummary::Work& work, int cores);

    const MacActivitySummary::Work& work() const { return m_work; }
    bool top() const { return m_top; }
    bool hovered() const { return m_hovered; }
    QSize sizeHint() const override;

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    MacActivitySummary::Work m_work;
    bool m_top;
    QString m_share;
    bool m_hovered = false;
};

// The member processes of a task of two or more, one indented line each;
// a line selects a task of that member alone.
class TaskBreakdown : public QWidget {
    Q_OBJECT
public:
    static constexpr int kLine = 56;

    TaskBreakdown(const MacActivitySummary::Work& work, std::function<void(MacActivitySummary::Work)> select,
                  int cores, QWidget* parent = nullptr);

    // (members − 1) × 56 points, shared by the lines.
    static int heightFor(std::size_t members);
    std::vector<QAbstractButton*> lines() const { return m_lines; }
    // Shows another reading in the same lines, adding or removing lines only
    // for a different number of members.
    void setWork(const MacActivitySummary::Work& work, int cores);

private:
    std::function<void(MacActivitySummary::Work)> m_select;
    std::vector<QAbstractButton*> m_lines;
};

} // namespace molvik
