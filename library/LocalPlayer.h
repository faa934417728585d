#pragma once

#include "library/PlayerAPI.h"
#include "platform/Cancel.h"
#include "platform/Clock.h"
#include "platform/OneShot.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <QCoroTask>

#include <exception>
#include <optional>
#include <vector>

class QProcess;

namespace molvik {

// The web player that runs on this computer only: our Node.js script
// "local.mjs", started on demand as a child process listening on 127.0.0.1,
// serving the same player API as the maker's site for links whose site is
// "http://127.0.0.1:47831". One start at a time serves every caller.
class LocalPlayer : public QObject {
    Q_OBJECT
public:
    static inline const QString kSite = QStringLiteral("http://127.0.0.1:47831");
    static constexpr quint16 kPort = 47831;
    static inline const QString kNeedsNode =
        QStringLiteral("Local player needs the installed app and Node 18 or later. You can still share the file.");
    static inline const QString kCouldNotStart =
        QStringLiteral("Local player couldn’t start. Check Node and whether port 47831 is available.");

    struct Setup {
        // Node.js as configured; when empty or not executable, "node" (then
        // "nodejs") on PATH.
        QString node;
        // The resource folder "Player" holding "local.mjs"; empty when the
        // application is not installed with it.
        QString scripts;
        // Another port than the site's, for tests that run side by side.
        quint16 port = kPort;
        // How long a start may wait for the script's first output.
        Duration startLimit = std::chrono::seconds(10);
        // How long the player's destruction (at quit) waits for a script
        // asked to stop before it kills it; a real wait, as nothing else
        // runs then.
        std::chrono::milliseconds endLimit = std::chrono::seconds(2);
    };

    LocalPlayer(Clock& clock, PlayerAPI::Transport transport, Setup setup, QObject* parent = nullptr);
    ~LocalPlayer() override;

    // The client of the running player, starting the script first when it
    // does not run. directory is the data folder handed to the script.
    QCoro::Task<PlayerAPI> connect(QString directory);
    // Stops the script; never fails.
    void close();

    bool running() const;
    // The token the script demands: two fresh UUIDs, made once per run.
    const QString& token() const { return m_token; }
    // The node executable a start would use; empty when there is none.
    QString nodePath() const;
    const Setup& setup() const { return m_setup; }

private:
    struct Outcome {
        std::exception_ptr error;
    };
    QCoro::Task<> launch(QString directory);
    PlayerAPI client() const;
    // Stops a process whatever its state; it deletes itself once ended.
    static void end(QProcess* process);
    // Stops a process and waits for it, killing it after limit.
    static void endNow(QProcess* process, std::chrono::milliseconds limit);

    Clock& m_clock;
    PlayerAPI::Transport m_transport;
    Setup m_setup;
    QString m_token;
    QPointer<QProcess> m_process;
    bool m_starting = false;
    // Callers that joined the start in progress.
    std::vector<OneShot<Outcome>> m_waiting;
    // What the start in progress waits for; settled false when the player goes.
    std::optional<OneShot<bool>> m_wake;
    CancelSource m_alive;
    // Cancelled by close(): the start in progress must not leave its process.
    std::unique_ptr<CancelSource> m_stopStart;
};

} // namespace molvik
