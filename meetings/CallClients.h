#pragma once

#include "meetings/MeetingService.h"

#include <QStringView>

#include <compare>
#include <optional>
#include <set>

namespace molvik {

// Who a process that records or plays sound belongs to.
struct CallClient {
    enum class Kind {
        native,     // the service's own desktop app
        browser,    // a web browser: which service runs in it only its window titles tell
        appleRelay, // the call daemons in which another program's calls run
    };
    Kind kind = Kind::native;
    MeetingService service = MeetingService::faceTime; // of a native app only

    static CallClient native(MeetingService service) { return {Kind::native, service}; }
    static CallClient browser() { return {Kind::browser, MeetingService::faceTime}; }
    static CallClient appleRelay() { return {Kind::appleRelay, MeetingService::faceTime}; }

    bool isNative(MeetingService s) const { return kind == Kind::native && service == s; }

    // The client an application identifier names (a Flatpak id, an
    // executable's name, or a bundle identifier a fake reports), compared
    // without case; none for any other.
    static std::optional<CallClient> identify(QStringView identifier);
    // Whether an identifier that names no client is a helper process of a
    // browser or call app, whose parent is to be asked instead.
    static bool helper(QStringView identifier);
    // The services that can run in a browser.
    static const std::set<MeetingService>& webServices();

    bool operator==(const CallClient&) const = default;
    auto operator<=>(const CallClient&) const = default;
};

} // namespace molvik
