#pragma once

#include <QString>

#include <array>
#include <optional>

namespace molvik {

// A call service; the raw value is what the settings store.
enum class MeetingService { faceTime, zoom, teams, meet, slack, discord, webex };

// Every service in the order in which lists show them and ties are broken.
inline constexpr std::array<MeetingService, 7> kAllMeetingServices{
    MeetingService::faceTime, MeetingService::zoom,    MeetingService::teams, MeetingService::meet,
    MeetingService::slack,    MeetingService::discord, MeetingService::webex};

QString rawValue(MeetingService service);
// The name the user sees.
QString title(MeetingService service);
// None for a value that names no service.
std::optional<MeetingService> meetingService(const QString& raw);

} // namespace molvik
