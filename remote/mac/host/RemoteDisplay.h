#pragma once

#include "platform/Cancel.h"
#include "platform/Clock.h"
#include "platform/WebRtc.h"
#include "remote/mac/host/RemoteDisplayTarget.h"
#include "remote/protocol/RemoteDisplayInput.h"
#include "remote/protocol/RemoteSession.h"

#include <QObject>
#include <QPointer>

#include <QCoroTask>

#include <functional>
#include <memory>
#include <optional>

namespace molvik {

class InputInjector;
struct Platform;
class RemoteDisplayFrames;
class ScreenSource;
class UserDefaults;

// The host side of a remote session's picture and control: captures the
// shared display for the peer's frame sink, ends the sharing with a message
// when it becomes impossible, and posts a controlling viewer's input. One
// instance serves one session after another. Main thread only.
class RemoteDisplay : public QObject {
    Q_OBJECT
public:
    enum class Issue { busy, access, control, display, inactive, starting };
    static QString message(Issue issue);
    static std::optional<Issue> issueFor(const QString& message);

    struct Services {
        Clock* clock = nullptr;
        ScreenSource* screen = nullptr;
        // None: control is never available.
        InputInjector* input = nullptr;
        UserDefaults* defaults = nullptr;
        // This process's session is on the console, logged in and unlocked.
        std::function<bool()> sessionActive;
        // Another session (or the greeter) has the console.
        std::function<bool()> consoleElsewhere;
        // The screen can be read (never asks the user).
        std::function<bool()> screenAllowed;
        // Input can be posted (never asks the user).
        std::function<bool()> controlAllowed;
        // The double-click interval, seconds.
        double clickInterval = 0.4;
        // Pictures' arrival stamps, nanoseconds on CLOCK_MONOTONIC; read on
        // the capture's threads.
        std::function<std::int64_t()> frameNow;
        // The shortest time between two reads of the screen.
        Duration readInterval = std::chrono::nanoseconds(1'000'000'000 / 60);
    };

    using FrameSink = std::function<void(const webrtc::VideoFrame&)>;
    using OnStop = std::function<void(const QString& message)>;

    // The permission checks of this system where services leave them unset.
    static Services systemChecks(Services services);
    // The application's ports with this system's checks; the console's
    // answers are the owner's to add.
    static Services servicesFor(const Platform& platform);

    explicit RemoteDisplay(Services services, QObject* parent = nullptr);
    // Tears a session down as stop() does, without calling its stop handler.
    ~RemoteDisplay() override;

    // Starts one session; done when capture runs and, with control, input
    // can be posted. onFrame runs on the delivery thread, onStop on the main
    // thread, at most once. The issue's sentence when it cannot start (an
    // empty one when stop() or another start came first).
    QCoro::Task<std::optional<RemoteHostIssue>> start(bool control, FrameSink onFrame, OnStop onStop);
    // Ends the session without calling its stop handler; safe at any time.
    void stop();
    // One packet of the input channel.
    void receive(const QByteArray& packet);
    // The session became live with a viewer.
    void viewerConnected();
    // Whether the viewer may list and open this computer's applications now.
    bool canOpenApps() const;
    // This computer's host availability.
    RemoteAvailability availability() const;

    // The console left this session (lock, sleep, another user, the display
    // asleep): ends the sharing with the inactive message.
    void consoleInterrupted();
    // The screens changed: ends the sharing when the shared one is no
    // longer current.
    void displaysChanged();

    bool active() const { return bool(m_interrupted); }
    quint64 generation() const { return m_generation; }
    const std::optional<RemoteDisplayTarget>& target() const { return m_target; }
    bool controlHeld() const { return m_source; }

    // Where the server's key repeat was before a session took it, kept
    // until it is given back (after a crash, by the next start).
    static constexpr const char* kKeyRepeatKey = "molvik.remote.keyRepeat.v1";

private:
    struct Capture;

    bool sessionTest() const;
    bool screenPermission() const;
    bool controlPermission() const;
    void refreshDisplays();
    bool targetCurrent() const;
    std::optional<Issue> captureIssue() const;
    std::optional<RemoteDisplayTarget> chooseScreen() const;
    void observeSession(quint64 generation);
    QCoro::Task<void> watchdog(quint64 generation, Duration deadline, CancelToken token);
    void end(const QString& message);
    void post(const std::vector<remote::RemoteDisplayInput::Event>& events);
    void takeKeyRepeat();
    void giveKeyRepeat();
    bool pictureWentOut() const;

    Services m_services;
    std::shared_ptr<Capture> m_capture;
    // The screen's displays as last read: at the start, every second, and
    // whenever the screens change.
    std::vector<ScreenDisplay> m_displays;
    std::vector<QMetaObject::Connection> m_observers;
    std::shared_ptr<RemoteDisplayFrames> m_output;
    std::optional<RemoteDisplayTarget> m_target;
    std::optional<remote::RemoteDisplayInput> m_input;
    bool m_source = false;
    std::unique_ptr<CancelSource> m_watchdog;
    quint64 m_generation = 0;
    OnStop m_interrupted;
    // Wheel distance not yet posted as whole clicks, in pixels.
    double m_wheelX = 0;
    double m_wheelY = 0;
};

} // namespace molvik
