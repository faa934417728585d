#pragma once

#include "meetings/MeetingOptions.h"
#include "meetings/MeetingPanel.h"

#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QPushButton;

namespace molvik {

class MeetingCenter;
class MeetingMeter;

// The meeting being recorded, shown in the main window in place of its page:
// the same controls as the panel's, larger.
class MeetingInProgress : public QWidget {
    Q_OBJECT
public:
    MeetingInProgress(MeetingCenter& center, std::function<void()> hide, QWidget* parent = nullptr);

    // Re-reads the centre's session.
    void refresh();
    MeetingMeter* meter() const { return m_meter; }

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    MeetingCenter& m_center;
    std::function<void()> m_hide;
    QWidget* m_starting = nullptr;
    QLabel* m_activity = nullptr;
    QWidget* m_running = nullptr;
    MeetingMeter* m_meter = nullptr;
    QLabel* m_title = nullptr;
    QPushButton* m_pause = nullptr;
};

// The meeting notes view over the centre's session.
class MeetingNotesView : public QWidget {
    Q_OBJECT
public:
    MeetingNotesView(MeetingCenter& center, std::optional<QString> source = std::nullopt,
                     std::optional<QString> sourceTitle = std::nullopt, QWidget* parent = nullptr);

    // Called by Done; the presenter clears its notes flag.
    std::function<void()> dismiss;

private:
    MeetingCenter& m_center;
    std::optional<QString> m_source;
    std::optional<QString> m_sourceTitle;
};

} // namespace molvik
