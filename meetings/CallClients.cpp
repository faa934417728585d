/*
 * Maps the identifier of a process that uses sound to the call client behind it, through one fixed
 * table of lower-case names. identify() demands an exact match with a table entry, while helper()
 * tests fragments, prefixes and three process names. The two overlap: "us.zoom.cpthost" is a table
 * entry and also starts with helper()'s "us.zoom.", so helper() means something only once
 * identify() has found nothing. The table and the set of web services are built on first use and
 * then shared unchanged by later calls.
 */
#include "meetings/CallClients.h"

#include <QString>

#include <array>
#include <initializer_list>

namespace molvik {

namespace {

// Has to stay an aggregate: initialising the table in place gives the arrays behind the identifier
// lists the lifetime of the static table. A constructor taking the list as a parameter would leave
// it pointing at an array already gone.
struct Row {
    CallClient client;
    std::initializer_list<const char*> identifiers; // in lower case
};

// Each row holds the makers' own bundle identifiers, then the Flatpak ids
// and executable names of the same clients on this system. The call daemons
// and the FaceTime app have no counterpart here and are reached only by
// what a test reports.
const std::array<Row, 8>& rows()
{
    static const std::array<Row, 8> table{{
        {CallClient::native(MeetingService::faceTime), {"com.apple.facetime"}},
        {CallClient::appleRelay(),
         {"com.apple.avconferenced", "com.apple.avconference", "com.apple.telephonyutilities.callservicesd"}},
        {CallClient::native(MeetingService::zoom), {"us.zoom.xos", "us.zoom.cpthost", "us.zoom.zoom", "zoom", "zoomlauncher"}},
        {CallClient::native(MeetingService::teams),
         {"com.microsoft.teams", "com.microsoft.teams2", "com.microsoft.teams2.modulehost",
          "com.github.ismaelmartinez.teams_for_linux", "teams", "teams-for-linux"}},
        {CallClient::native(MeetingService::slack), {"com.tinyspeck.slackmacgap", "com.slack.slack", "slack"}},
        {CallClient::native(MeetingService::discord),
         {"com.hnc.discord", "com.hnc.discordptb", "com.hnc.discordcanary", "com.discordapp.discord",
          "com.discordapp.discordcanary", "com.discordapp.discordptb", "discord", "discordptb", "discordcanary"}},
        {CallClient::native(MeetingService::webex),
         {"com.cisco.webexmeetingsapp", "com.cisco.webex", "com.webex.meetingmanager", "cisco-systems.spark",
          "webex", "ciscocollabhost"}},
        {CallClient::browser(),
         {"com.apple.safari", "com.apple.safaritechnologypreview", "org.mozilla.firefox",
          "org.mozilla.firefoxdeveloperedition", "com.google.chrome", "com.google.chrome.beta",
          "com.google.chrome.canary", "com.google.chrome.dev", "org.chromium.chromium", "com.microsoft.edgemac",
          "com.brave.browser", "company.thebrowser.browser", "company.thebrowser.dia", "com.vivaldi.vivaldi",
          "com.operasoftware.opera", "app.zen-browser.zen",
          // Flatpak ids
          "org.gnome.epiphany", "com.google.chromedev", "com.microsoft.edge", "com.opera.opera",
          "app.zen_browser.zen", "io.github.zen_browser.zen",
          // executables
          "epiphany", "firefox", "firefox-esr", "firefox-bin", "firefox-developer-edition", "chrome",
          "google-chrome", "google-chrome-beta", "google-chrome-unstable", "chromium", "chromium-browser",
          "msedge", "brave", "vivaldi-bin", "opera", "zen", "zen-bin"}},
    }};
    return table;
}

} // namespace

std::optional<CallClient> CallClient::identify(QStringView identifier)
{
    // Only the incoming name is lowered here, so a table entry with a capital letter could never
    // match.
    const QString lower = identifier.toString().toLower();
    for (const Row& row : rows())
        for (const char* known : row.identifiers)
            if (lower == QLatin1String(known))
                return row.client;
    return std::nullopt;
}

bool CallClient::helper(QStringView identifier)
{
    const QString lower = identifier.toString().toLower();
    // Matched anywhere in the name: "com.google.Chrome.helper" is no table entry, as identify()
    // compares whole names, but it is caught here.
    if (lower.contains(QLatin1String(".helper")) || lower.contains(QLatin1String(".renderer")))
        return true;
    // The closing dot in "com.google.chrome.app." keeps the prefix from catching
    // "com.google.chrome.beta", which is a browser in its own right.
    for (const char* prefix : {"com.apple.webkit.", "com.microsoft.edgemac.webview", "com.microsoft.teams2.", "us.zoom.",
                               "com.google.chrome.app."})
        if (lower.startsWith(QLatin1String(prefix)))
            return true;
    // WebKit's web, network and GPU processes, which a WebKit browser starts.
    for (const char* process : {"webkitwebprocess", "webkitnetworkprocess", "webkitgpuprocess"})
        if (lower == QLatin1String(process))
            return true;
    return false;
}

const std::set<MeetingService>& CallClient::webServices()
{
    // meet is listed although no table row names it, so identify() cannot return it as a native
    // app. faceTime is the reverse: it has a row but is not in this set.
    static const std::set<MeetingService> services{MeetingService::zoom,  MeetingService::teams,
                                                   MeetingService::meet,  MeetingService::slack,
                                                   MeetingService::discord, MeetingService::webex};
    return services;
}

} // namespace molvik
