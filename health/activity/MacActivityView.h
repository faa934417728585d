#pragma once

#include "health/activity/ActivityQuitClient.h"
#include "health/activity/MacActivitySummary.h"

#include <QWidget>

#include <optional>
#include <vector>

class QAbstractButton;
class QLabel;
class QVBoxLayout;

namespace molvik {

class ActivityRow;
class CPUHistory;
class MacActivityTaskDetails;
class TaskBreakdown;
class MacStatusModel;

namespace activity {
class InlineButton;
class LinesLabel;
class Popover;
} // namespace activity

// The Activity page: how warm the machine is, what the processor does now
// and did over the last minutes, and which tasks occupy it, leading to a
// task's details with Quit and Force Quit. It only reads the model.
class MacActivityView : public QWidget {
    Q_OBJECT
public:
    // No client: the live one.
    explicit MacActivityView(MacStatusModel& model, std::optional<ActivityQuitClient> client = std::nullopt,
                             QWidget* parent = nullptr);

    // The view's own state.
    const std::optional<MacActivitySummary::Work>& selected() const { return m_selected; }
    bool pressureInfo() const { return m_pressureInfo; }
    bool shareInfo() const { return m_shareInfo; }
    void select(MacActivitySummary::Work work);
    void showPressureInfo();
    void showShareInfo();

    // What is on screen, for tests.
    activity::InlineButton* heatBadge() const { return m_badge; }
    activity::InlineButton* shareButton() const { return m_shareButton; }
    QString headline() const;
    QString message() const;
    // Empty while the advice line is hidden.
    QString advice() const;
    QString total() const;
    // The body's empty text; empty while rows are shown.
    QString emptyText() const;
    std::vector<QAbstractButton*> rows() const { return m_rowButtons; }
    std::vector<QWidget*> breakdowns() const { return m_breakdowns; }
    std::vector<QWidget*> rules() const { return m_rules; }
    CPUHistory* history() const { return m_history; }
    QWidget* taskPanel() const { return m_panel; }
    activity::Popover* pressurePopover() const { return m_pressure; }
    activity::Popover* sharePopover() const { return m_share; }
    activity::Popover* detailsPopover() const { return m_details; }
    MacActivityTaskDetails* details() const;

private:
    void refresh();
    void showRows(const MacActivitySummary& summary, int cores);

    MacStatusModel& m_model;
    std::optional<ActivityQuitClient> m_client;
    std::optional<MacActivitySummary::Work> m_selected;
    bool m_pressureInfo = false;
    bool m_shareInfo = false;

    activity::InlineButton* m_badge = nullptr;
    activity::LinesLabel* m_headline = nullptr;
    activity::LinesLabel* m_message = nullptr;
    QWidget* m_adviceLine = nullptr;
    activity::LinesLabel* m_advice = nullptr;
    activity::LinesLabel* m_total = nullptr;
    CPUHistory* m_history = nullptr;
    QWidget* m_panel = nullptr;
    activity::InlineButton* m_shareButton = nullptr;
    QWidget* m_body = nullptr;
    QVBoxLayout* m_bodyLayout = nullptr;
    QLabel* m_empty = nullptr;
    // One task of the list: the rule above it (none for the first), its row
    // and the breakdown of a task of two or more. Kept across readings and
    // shown with the new reading, so keyboard focus and hover stay.
    struct Slot {
        QWidget* rule = nullptr;
        ActivityRow* row = nullptr;
        TaskBreakdown* breakdown = nullptr;
    };
    std::vector<Slot> m_slots;
    std::vector<QAbstractButton*> m_rowButtons;
    std::vector<QWidget*> m_breakdowns;
    std::vector<QWidget*> m_rules;
    activity::Popover* m_pressure = nullptr;
    QLabel* m_pressureTitle = nullptr;
    activity::Popover* m_share = nullptr;
    activity::Popover* m_details = nullptr;
};

} // namespace molvik
