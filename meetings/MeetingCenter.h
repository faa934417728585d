#pragma once

#include "meetings/CallPresence.h"
#include "meetings/MeetingCalendar.h"
#include "meetings/MeetingService.h"
#include "meetings/MeetingSession.h"
#include "platform/Cancel.h"
#include "platform/Clock.h"
#include "platform/Observable.h"

#include <QCoroTask>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <set>

namespace molvik {

class MeetingSignals;
class UserDefaults;

// What the meeting panel shows.
struct MeetingDisplay {
    enum class Kind { invite, ended, hidden, preparing, live, processing, result };
    Kind kind = Kind::hidden;
    MeetingService service = MeetingService::faceTime; // for invite and ended

    static MeetingDisplay hidden() { return {}; }
    static MeetingDisplay invite(MeetingService s) { return {Kind::invite, s}; }
    static MeetingDisplay ended(MeetingService s) { return {Kind::ended, s}; }
    static MeetingDisplay of(Kind kind) { return {kind, {}}; }
    bool is(Kind k) const { return kind == k; }
    bool operator==(const MeetingDisplay&) const = default;
};

// Decides when to offer meeting notes and what the meeting panel shows:
// samples the call signals every 2 s while monitoring, smooths them into
// calls, offers a confirmed call, asks the calendar for its title, and
// follows the recording the user started until its result.
class MeetingCenter : public Observable {
    Q_OBJECT
public:
    static inline const QString kPromptsKey = QStringLiteral("callPrompts");
    static inline const QString kCalendarKey = QStringLiteral("callCalendar");
    static inline const QString kExcludedKey = QStringLiteral("callExcluded");
    static inline const QString kPinnedKey = QStringLiteral("callPinned");

    // Seconds an invite stays unless its service is pinned.
    static constexpr double kInviteLifetime = 30;
    // Between the end of one reading and the start of the next.
    static constexpr Duration kReadingInterval = std::chrono::seconds(2);
    // How long a result stays: read at a glance, or with something to read.
    static constexpr Duration kShortResult = std::chrono::seconds(3);
    static constexpr Duration kLongResult = std::chrono::seconds(12);

    // Empty parts are made here: the default session, the desktop's calendar
    // and the system's call signals. Uptime is the clock's monotonic time.
    MeetingCenter(UserDefaults& defaults, Clock& clock, std::shared_ptr<MeetingSession> session = {},
                  std::shared_ptr<MeetingCalendar> calendar = {}, std::shared_ptr<MeetingSignals> callSignals = {},
                  QObject* parent = nullptr);
    ~MeetingCenter() override;

    // --- State ---

    MeetingSession& session() const { return *m_session; }
    MeetingCalendar& calendar() const { return *m_calendar; }
    const CallPresence& presence() const { return m_presence; }
    const MeetingDisplay& display() const { return m_display; }
    // The panel's result close button sets the display and calls changed itself.
    void setDisplay(MeetingDisplay display) { set(m_display, std::move(display)); }
    // The service an invite shows, if one shows.
    std::optional<MeetingService> offered() const;
    const std::optional<MeetingSuggestion>& suggestion() const { return m_suggestion; }
    std::optional<MeetingService> associated() const { return m_associated; }
    std::optional<MeetingService> waitingForRejoin() const { return m_waitingForRejoin; }
    std::optional<double> shownAt() const { return m_shownAt; }
    // A recording started here is followed, from its request to its result.
    virtual bool trackingRecording() const { return m_trackingRecording; }
    bool compactDismissed() const { return m_compactDismissed; }
    bool sawRecording() const { return m_sawRecording; }
    std::optional<MeetingService> suggestedCall() const { return m_suggestedCall; }
    int generation() const { return m_generation; }
    int revision() const { return m_revision; }
    // The latest reading gave no verdict.
    bool unavailable() const { return m_unavailable; }
    bool calendarDenied() const { return m_calendarDenied; }
    bool requestingCalendar() const { return m_requestingCalendar; }
    // The detection loop runs.
    bool monitoring() const { return m_polling; }
    // One line about the last recording.
    QString resultTitle() const;

    // --- Settings ---

    bool enabled() const { return m_enabled; }
    // The detection switch; a new value is stored and detection starts over.
    void setEnabled(bool on);
    bool useCalendar() const { return m_useCalendar; }
    const std::set<MeetingService>& excluded() const { return m_excluded; }
    const std::set<MeetingService>& pinned() const { return m_pinned; }
    // Includes or leaves out one service; detection starts over.
    void setEnabled(bool on, MeetingService service);
    // "Always ask"; a showing invite gets a fresh 30 s.
    void setPinned(bool on, MeetingService service);
    // Asks for calendar access when switched on; one switch at a time.
    QCoro::Task<> setCalendar(bool on);

    // --- Callbacks, installed by the central model ---

    std::function<bool()> canOffer = [] { return true; };
    std::function<bool(bool includeApps)> allowAudio = [](bool) { return true; };
    std::function<void()> openNotes = [] {};
    std::function<void()> recordingBegan = [] {};
    std::function<void()> changed = [] {};

    // --- Operations ---

    // Starts the detection loop unless it runs.
    void monitor();
    void hideInviteIfBusy();
    // The invite's "Skip": the call is not offered again.
    void skip();
    // The invite's "Start notes".
    void accept(MeetingService service);
    // Applies one reading; services are none when it gave no verdict, now
    // is uptime in seconds.
    void sample(const std::optional<std::set<MeetingService>>& services, double now);
    // Starts a recording without an invite.
    void startManual();
    void togglePause();
    void stop();
    // Brings the display in line with the session.
    void reconcile();
    // Hides a result and opens the notes.
    void viewResult();
    // Hides the processing panel; processing goes on.
    void dismissProgress();
    // Stops detection; a running recording is left alone.
    void shutdown();

private:
    double uptime() const;
    bool detecting() const;
    void wake();
    bool offerAllowed() const;
    void notify();
    void hide();
    void begin(std::optional<MeetingService> service, std::optional<QString> title);
    void suggest(MeetingService service);
    void clearSuggestion();
    void resetDetection();
    void observeSession();
    void sessionChanged();
    QCoro::Task<> read(CancelToken token);
    QCoro::Task<> lookup(MeetingService service, int generation, std::shared_ptr<MeetingCalendar> calendar,
                         CancelToken token);
    void storeServices(const QString& key, const std::set<MeetingService>& services);

    UserDefaults& m_defaults;
    Clock& m_clock;
    std::shared_ptr<MeetingSession> m_session;
    std::shared_ptr<MeetingCalendar> m_calendar;
    std::shared_ptr<MeetingSignals> m_signals;

    CallPresence m_presence;
    std::optional<MeetingService> m_associated;
    std::optional<MeetingService> m_waitingForRejoin;
    std::optional<double> m_shownAt;
    bool m_trackingRecording = false;
    bool m_compactDismissed = false;
    bool m_sawRecording = false;
    std::optional<MeetingService> m_suggestedCall;
    int m_generation = 0;
    MeetingDisplay m_display;
    std::optional<MeetingSuggestion> m_suggestion;
    bool m_unavailable = false;
    bool m_calendarDenied = false;
    bool m_requestingCalendar = false;
    bool m_enabled = true;
    bool m_useCalendar = false;
    std::set<MeetingService> m_excluded;
    std::set<MeetingService> m_pinned;
    int m_revision = 0;

    // The detection loop: a reading in flight and the sleep after it.
    bool m_polling = false;
    // The loop stopped because detection is off or excludes everything.
    bool m_parked = false;
    CancelSource m_poll;
    std::unique_ptr<ClockTimer> m_nextReading;
    CancelSource m_lookup;
    std::unique_ptr<ClockTimer> m_hideResult;
    // What the session showed when it was last followed, and whether a
    // reconcile is on its way.
    MeetingElapsedClock m_seenClock;
    std::optional<QString> m_seenActivity;
    bool m_reconcilePending = false;
    // Every task of the centre's own life.
    CancelSource m_life;
};

} // namespace molvik
