#include "meetings/MeetingCenter.h"

#include "meetings/MeetingCalendar.h"
#include "meetings/MeetingSession.h"

namespace molvik {

// With no call detected, neither the stored options nor the calendar is read yet.
MeetingCenter::MeetingCenter(UserDefaults&, std::shared_ptr<MeetingSession> session,
                             std::shared_ptr<MeetingCalendar>, QObject* parent)
    : Observable(parent), m_session(session ? std::move(session) : std::make_shared<MeetingSession>())
{
}

MeetingCenter::~MeetingCenter() = default;

void MeetingCenter::hideInviteIfBusy()
{
    if (m_display.kind != MeetingDisplay::Kind::invite)
        return;
    if (canOffer && canOffer())
        return;
    set(m_display, MeetingDisplay::hidden());
    if (changed)
        changed();
}

void MeetingCenter::monitor()
{
    // Call signals cannot be read here; detection only records that it was asked for.
    m_monitoring = true;
}

void MeetingCenter::shutdown()
{
    m_monitoring = false;
    if (set(m_display, MeetingDisplay::hidden()) && changed)
        changed();
}

void MeetingCenter::togglePause() {}

void MeetingCenter::stop() {}

} // namespace molvik
