#pragma once

#include "setup/PermissionSource.h"
#include "setup/linux/PermissionProbes.h"

#include <QStringList>

#include <functional>
#include <map>
#include <memory>

namespace molvik {

// The permission source of this system. There is no per-application consent
// here, so each status is what a probe finds: an X11 display that can be
// read back (screen), a sound input (microphone), a video device (camera),
// the speech helper (speech), the accessibility bus with synthetic input
// (accessibility) and a notification server (notifications). A permission
// that is not available reads settings. Only accessibility is requestable:
// its bus is there but switched off, and a request switches it on.
//
// The probes may block, so they run off the main thread: status() answers
// the last finished probe (checking before the first) and starts a new one
// when the answers are older than kFreshFor; request() waits for a fresh one.
class SystemPermissionSource final : public PermissionSource {
public:
    // Starts a program with an argument list; false when it did not start.
    using Launcher = std::function<bool(const QString& program, const QStringList& arguments)>;
    static constexpr std::chrono::milliseconds kFreshFor{500};

    // Probes this process's environment and starts the desktop's settings program.
    SystemPermissionSource();
    SystemPermissionSource(probes::Environment environment, Launcher launcher);
    ~SystemPermissionSource() override;

    AccessStatus status(MacPermission permission) const override;
    AccessStatus settled(MacPermission permission) const override;
    bool openSettings(MacPermission permission) override;
    QCoro::Task<> request(MacPermission permission) override;
    QCoro::Task<AccessStatus> alerts() override;
    void setUpdateHandler(std::function<void()> handler) override;

    // Runs every probe now; returns when status() has the answers.
    QCoro::Task<> probe();

private:
    struct State;
    static QCoro::Task<> probe(std::shared_ptr<State> state);
    std::shared_ptr<State> m_state;
    Launcher m_launcher;
};

} // namespace molvik
