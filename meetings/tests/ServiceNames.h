#pragma once

#include "meetings/MeetingService.h"

// Short names for the services in the tests' tables.
namespace molvik::test::services {

constexpr auto faceTime = MeetingService::faceTime;
constexpr auto zoom = MeetingService::zoom;
constexpr auto teams = MeetingService::teams;
constexpr auto meet = MeetingService::meet;
constexpr auto slack = MeetingService::slack;
constexpr auto discord = MeetingService::discord;
constexpr auto webex = MeetingService::webex;

} // namespace molvik::test::services
