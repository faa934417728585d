#pragma once

#include "health/activity/ActivityQuitClient.h"
#include "health/activity/HeatGate.h"
#include "health/activity/MacActivitySummary.h"
#include "health/activity/MacCPUProcess.h"

#include <QString>
#include <QWidget>

#include <optional>
#include <vector>

class QComboBox;
class QLabel;
class QPushButton;
class QVBoxLayout;

namespace molvik {

class ActivityQuitConfirmation;

// The card that describes one sampled process: what it is, its figures and
// one sentence of advice; with a group, how much the group used together.
class ProcessDetails : public QWidget {
    Q_OBJECT
public:
    struct Row {
        QString label;
        QString value;
        bool operator==(const Row&) const = default;
    };

    ProcessDetails(const MacCPUProcess& process, const QString& title,
                   const std::optional<MacCPUProcess::Group>& group, int cores, QWidget* parent = nullptr);

    // "Building <project>", "Swift build", "Building software", else what
    // the process is.
    static QString heading(const MacCPUProcess& process);
    // The figures shown, in order; rows without a value are left out.
    static std::vector<Row> rows(const MacCPUProcess& process, int cores);
    static QString groupSentence(const MacCPUProcess::Group& group, int cores);
};

// What was busy at one moment of the CPU history.
class ActivitySnapshot : public QWidget {
    Q_OBJECT
public:
    ActivitySnapshot(const MacLoadPoint& sample, const QString& title, int cores, QWidget* parent = nullptr);

    // The title, the time with seconds, then the total and the pressure.
    static QString text(const MacLoadPoint& sample, const QString& title);
};

// A task's details with the Quit and Force Quit review of its app. It
// never checks the process itself: the confirmation resolves it afresh, so
// a stale task can only end as "changed".
class MacActivityTaskDetails : public QWidget {
    Q_OBJECT
public:
    struct Review {
        ActivityQuitClient::Mode mode = ActivityQuitClient::Mode::quit;
        ActivityQuitTarget target;
        bool operator==(const Review&) const = default;
    };

    // No client: the live one.
    MacActivityTaskDetails(MacActivitySummary::Work work, std::optional<ActivityQuitClient> client, int cores,
                           QWidget* parent = nullptr);

    // The member shown: the one at index, else the lead.
    const MacCPUProcess& process() const;
    int index() const { return m_index; }
    void setIndex(int index);
    const std::optional<Review>& confirmation() const { return m_confirmation; }
    void review(ActivityQuitClient::Mode mode);
    const std::optional<QString>& notice() const { return m_notice; }
    bool unavailable() const { return m_unavailable; }

    static QString notice(ActivityQuitClient::Result result, ActivityQuitClient::Mode mode);

    // The widgets of the current state, for tests; null when not shown.
    QComboBox* picker() const { return m_picker; }
    QPushButton* quitButton() const { return m_quit; }
    QPushButton* forceQuitButton() const { return m_forceQuit; }
    QLabel* noteLabel() const { return m_note; }
    ActivityQuitConfirmation* confirmationView() const { return m_review; }

Q_SIGNALS:
    // The content was rebuilt; its size may differ.
    void rebuilt();

private:
    void rebuild();
    void finish(ActivityQuitClient::Result result);
    QWidget* chooser();
    QWidget* quitBlock(const ActivityQuitTarget& target);

    MacActivitySummary::Work m_work;
    std::optional<ActivityQuitClient> m_client;
    int m_cores;
    int m_index = 0;
    std::optional<Review> m_confirmation;
    std::optional<QString> m_notice;
    bool m_unavailable = false;

    QVBoxLayout* m_layout = nullptr;
    QWidget* m_body = nullptr;
    QComboBox* m_picker = nullptr;
    QPushButton* m_quit = nullptr;
    QPushButton* m_forceQuit = nullptr;
    QLabel* m_note = nullptr;
    ActivityQuitConfirmation* m_review = nullptr;
};

} // namespace molvik
