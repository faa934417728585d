#pragma once

#include "meetings/MeetingService.h"
#include "platform/Observable.h"

#include <QString>

#include <functional>
#include <memory>

namespace molvik {

class MeetingCalendar;
class MeetingSession;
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
    bool operator==(const MeetingDisplay&) const = default;
};

// Call detection, the invite and the meeting controls. Call detection is
// not available yet: monitor() detects nothing, so no invite shows and no
// recording starts.
class MeetingCenter : public Observable {
    Q_OBJECT
public:
    // An empty session: the centre makes its own.
    MeetingCenter(UserDefaults& defaults, std::shared_ptr<MeetingSession> session = {},
                  std::shared_ptr<MeetingCalendar> calendar = {}, QObject* parent = nullptr);
    ~MeetingCenter() override;

    const MeetingDisplay& display() const { return m_display; }
    void setDisplay(MeetingDisplay display) { set(m_display, std::move(display)); }
    virtual bool trackingRecording() const { return false; }
    MeetingSession& session() const { return *m_session; }
    bool monitoring() const { return m_monitoring; }

    // Callbacks, installed by the central model.
    std::function<bool(bool includeApps)> allowAudio;
    std::function<bool()> canOffer;
    std::function<void()> changed;
    std::function<void()> openNotes;
    std::function<void()> recordingBegan;

    void hideInviteIfBusy();
    void monitor();
    void shutdown();
    void togglePause();
    void stop();

private:
    std::shared_ptr<MeetingSession> m_session;
    MeetingDisplay m_display;
    bool m_monitoring = false;
};

} // namespace molvik
