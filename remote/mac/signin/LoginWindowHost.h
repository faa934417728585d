#pragma once

#include "platform/Cancel.h"
#include "remote/mac/signin/SignInScreenHost.h"
#include "remote/protocol/RemoteSession.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <QCoroTask>

#include <functional>
#include <memory>
#include <optional>
#include <utility>

class QImage;

namespace molvik {
class TerminationRequests;
namespace greeter {
struct RootPicture;
}
} // namespace molvik

namespace molvik {

// The sign-in-screen role of the program: started as root by the display
// manager while its greeter shows, it writes a report of what it can do
// there and, with an enrolment, hosts remote sessions at the greeter until
// a user has signed in.
struct LoginWindowHost {
    LoginWindowHost() = delete;

    // Where the helper lives, outside every user's account.
    static QString folder() { return QStringLiteral("/var/lib/molvik"); }
    // The agent's last report.
    static QString report() { return folder() + QStringLiteral("/login-window.json"); }
    // The installed copy of the program tree (bin/molvik, share/molvik) the
    // display manager starts.
    static QString installed() { return folder() + QStringLiteral("/host"); }
    // The display manager's drop-in that starts the installed copy.
    static QString agent() { return QStringLiteral("/etc/lightdm/lightdm.conf.d/50-molvik.conf"); }
    // The build number of a program tree's data folder (<prefix>/share/molvik):
    // the first line of its "build" file, empty when there is none.
    static QString build(const QString& resources);
    // This program's build number.
    static QString build();

    struct Report {
        enum class Capture { ok, blank, denied, failed, noDisplay };

        QString build;
        QDateTime checked;
        bool signedOut = true;
        bool screenAccess = false;
        bool postEvents = false;
        Capture capture = Capture::noDisplay;
        std::optional<QString> detail;
        bool operator==(const Report&) const = default;

        // Compact JSON, "checked" as UTC to whole seconds with "Z", no
        // "detail" key without a detail.
        QByteArray toJson() const;
        // Throws json::DecodeError: every key but "detail" is required and an
        // unknown capture makes the report unreadable.
        static Report fromJson(const QByteArray& data);
    };

    using Probe = std::pair<Report::Capture, std::optional<QString>>;
    // What a report holds besides the probe, gathered after it.
    struct Facts {
        bool signedOut = true;
        bool screenAccess = false;
        bool postEvents = false;
    };
    // What the report loop works with.
    struct Services {
        Clock* clock = nullptr;
        QString build;
        std::function<QCoro::Task<Probe>()> capture;
        std::function<Facts()> facts;
        // Ends the process with a status (tests record it).
        std::function<void(int status)> exit;
    };
    // The machinery of a real run, made once the event loop's application
    // object exists; keep owns the backends behind the services.
    struct System {
        Services agent;
        RemoteSession::Services session;
        SignInScreenHost::Services host;
        // A request to end (the service manager stopping the agent) ends the
        // event loop, so that a session is torn down as at a hand-over.
        TerminationRequests* termination = nullptr;
        std::shared_ptr<void> keep;
    };

    // The role's entry: never returns. Without rounds it runs only as root
    // (anyone else ends at once with status 0) and may host; rounds bounds
    // the number of reports. system is asked only when the role runs; run
    // sets the exits and signInScreen itself.
    [[noreturn]] static void run(int argc, char** argv, const QString& to, std::function<System()> system,
                                 std::optional<int> rounds = std::nullopt);

    // Writes a report at start, 5, 10 and 15 s later, then every 300 s, on
    // the continuous clock; after rounds reports it exits with status 0. A
    // cancelled wait ends the loop.
    static QCoro::Task<void> reportLoop(Services services, QString to, std::optional<int> rounds, CancelToken token);

    // One look at the screen of this process's X display: scaled to 320 x
    // 200 and judged by its brightness; an X error fails with "X11 <code>".
    static QCoro::Task<Probe> capture();
    // The probe's answer for one read of the screen.
    static Probe judge(const greeter::RootPicture& picture);
    // The mean channel value, 0…255, of the image drawn into 64 x 64.
    static double brightness(const QImage& image);
    // Writes a report atomically, 0644, making its folder; errors are ignored.
    static void write(const Report& report, const QString& to);
};

} // namespace molvik
