/*
 * Maps each call service to its stored raw value and its shown title through one table, and finds
 * the service for a raw value by searching that table.
 */
#include "meetings/MeetingService.h"

namespace molvik {

namespace {
struct Names {
    const char* raw;
    const char* title;
};

// The rows must follow the order of the enum, whose value is the index: zoom is 1 and takes the
// second row.
constexpr std::array<Names, 7> kNames{{
    {"faceTime", "FaceTime"},
    {"zoom", "Zoom"},
    {"teams", "Microsoft Teams"},
    {"meet", "Google Meet"},
    {"slack", "Slack Huddle"},
    {"discord", "Discord"},
    {"webex", "Webex"},
}};

const Names& names(MeetingService service)
{
    return kNames[static_cast<size_t>(service)];
}
} // namespace

QString rawValue(MeetingService service)
{
    return QString::fromLatin1(names(service).raw);
}

QString title(MeetingService service)
{
    return QString::fromLatin1(names(service).title);
}

std::optional<MeetingService> meetingService(const QString& raw)
{
    for (MeetingService service : kAllMeetingServices) {
        if (raw == QLatin1String(names(service).raw))
            return service;
    }
    return std::nullopt;
}

} // namespace molvik
