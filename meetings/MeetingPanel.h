#pragma once

#include "capture/RecorderLayout.h"
#include "meetings/MeetingCenter.h"

#include <QColor>
#include <QImage>
#include <QObject>
#include <QRect>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QCheckBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QStackedLayout;
class QVariantAnimation;

namespace molvik {

class Clock;
class ClockTimer;
class MeetingMeter;

// What the floating meeting panel shows, as plain functions of the centre's
// state, so tests can check them as tables.
namespace meeting {

inline constexpr double kCornerRadius = 24;
inline constexpr int kSlideOffset = 20;
inline constexpr int kSlideMs = 200;

// The panel's size for a display; none while hidden.
std::optional<QSize> panelSize(const MeetingDisplay& display);
// The panel's frame (global, y downwards): centred on the recording
// controls' slot, its top on the slot's top. None when hidden or without a
// slot.
std::optional<QRect> panelFrame(const MeetingDisplay& display, const std::optional<RecorderLayout>& slot);

// The invite's texts. Calendar texts come from whoever sent the invite, so
// they are shown without controls or bidirectional formatting.
QString inviteTitle(MeetingService service, const std::optional<MeetingSuggestion>& suggestion);
QString inviteSubtitle(MeetingService service, const std::optional<MeetingSuggestion>& suggestion);
// The joined attendee list; empty without a suggestion.
QString inviteTooltip(const std::optional<MeetingSuggestion>& suggestion);
QString pinTooltip(MeetingService service);
QString endedQuestion(MeetingService service);

// A fraction as a whole percent in the user's locale ("43 %" or "43%").
QString percent(double fraction);

// The progress and result row.
struct Status {
    // A symbol before the text; empty: the spinner, or nothing with a bar.
    QString symbol;
    bool spinner = false;
    QString text;
    // With measured progress: the percent and the bar's value.
    std::optional<QString> percent;
    std::optional<double> bar;
    QString pill;
    bool primary = false;
    // The close button's tooltip and accessible name; empty: no button.
    QString closeTooltip;
    QString closeName;
    bool operator==(const Status&) const = default;
};
// For preparing, processing and result; progress is clamped to 0…1 and a
// progress that is not a number counts as none.
Status status(MeetingDisplay::Kind kind, double progress, const std::optional<QString>& activity, bool failed,
              const QString& resultTitle);

} // namespace meeting

// The content of the meeting panel: one of five layouts chosen by the
// centre's display, each button calling one operation of the centre.
class MeetingControls : public QWidget {
    Q_OBJECT
public:
    MeetingControls(MeetingCenter& center, Clock& clock, std::optional<QImage> mark, QColor muted, QColor stopColor,
                    QWidget* parent = nullptr);
    ~MeetingControls() override;

    // Re-reads the centre and its session.
    void refresh();
    void setReduceMotion(bool reduce);
    MeetingMeter* meter() const { return m_meter; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QWidget* buildInvite();
    QWidget* buildEnded();
    QWidget* buildLive();
    QWidget* buildStatus();
    QLabel* mark(QWidget* parent);
    void tick();

    MeetingCenter& m_center;
    Clock& m_clock;
    std::optional<QImage> m_mark;
    QColor m_muted;
    QColor m_stop;
    QStackedLayout* m_pages = nullptr;
    QWidget* m_invite = nullptr;
    QWidget* m_ended = nullptr;
    QWidget* m_live = nullptr;
    QWidget* m_status = nullptr;
    QWidget* m_empty = nullptr;
    // Invite.
    QLabel* m_inviteTitle = nullptr;
    QLabel* m_inviteSubtitle = nullptr;
    QCheckBox* m_pin = nullptr;
    // Ended.
    QLabel* m_question = nullptr;
    QLabel* m_endedClock = nullptr;
    // Live.
    QPushButton* m_clockButton = nullptr;
    QWidget* m_dot = nullptr;
    QLabel* m_liveClock = nullptr;
    QLabel* m_paused = nullptr;
    MeetingMeter* m_meter = nullptr;
    QPushButton* m_pause = nullptr;
    // Status.
    QLabel* m_statusSymbol = nullptr;
    QWidget* m_spinner = nullptr;
    QLabel* m_statusText = nullptr;
    QLabel* m_percent = nullptr;
    QProgressBar* m_bar = nullptr;
    QWidget* m_barColumn = nullptr;
    QLabel* m_barText = nullptr;
    QPushButton* m_statusPill = nullptr;
    QPushButton* m_close = nullptr;
    std::unique_ptr<ClockTimer> m_ticker;
};

// The small floating window of the meeting controls: a frameless tool
// window above other windows on every workspace, cut to its rounded
// outline, which never takes the focus. It is on screen exactly while the
// centre's display is not hidden and a screen is there, under the top of the
// screen where the recording controls stand.
class MeetingPanel : public QObject {
    Q_OBJECT
public:
    static inline const QString kTitle = QStringLiteral("Molvik meeting controls");

    struct Options {
        // The brand mark; none draws a symbol instead.
        std::optional<QImage> mark;
        // The user's reduce-motion setting: no slide-in.
        std::function<bool()> reduceMotion;
        // The screens to place the panel on; empty: this session's.
        std::function<std::vector<LayoutScreen>()> screens;
    };

    MeetingPanel(MeetingCenter& center, Clock& clock, Options options = {}, QObject* parent = nullptr);
    ~MeetingPanel() override;

    // The panel and its controls, made when first asked for or shown: most
    // runs never record a meeting.
    QWidget* panel();
    MeetingControls* controls();
    // The slide into place, running while the panel comes on screen.
    QVariantAnimation* slide() const { return m_slide; }
    // Hides the panel, or sizes, places and shows it; does nothing that is
    // already so.
    void refresh();

Q_SIGNALS:
    // After every refresh().
    void refreshed();

private:
    std::optional<RecorderLayout> slot() const;
    void place();
    void reshape();
    void build();

    MeetingCenter& m_center;
    Clock& m_clock;
    Options m_options;
    QWidget* m_panel = nullptr;
    MeetingControls* m_controls = nullptr;
    QVariantAnimation* m_slide = nullptr;
    std::unique_ptr<QObject> m_workspaces;
    std::vector<QMetaObject::Connection> m_links;
};

} // namespace molvik
