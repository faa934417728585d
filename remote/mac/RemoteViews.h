#pragma once

#include "remote/mac/host/RemoteConsole.h"
#include "remote/mac/hub/ThisMacSetup.h"
#include "remote/mac/hub/RemoteHubViews.h"
#include "remote/protocol/RemoteApps.h"
#include "remote/protocol/RemoteSession.h"

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QLabel;

namespace molvik {

class Clock;
class DesktopApps;
class UserDefaults;

// Turns the phases of the one remote session into windows (the consent
// panel and the sharing bar on the shared side, the viewer window on the
// viewing side) and plugs this computer's hosting machinery into the
// session's slots. Made once at launch; it lives as long as the process.
class RemoteWindows : public QObject {
    Q_OBJECT
public:
    // The hosting controller's answer to an incoming request.
    enum class Admission {
        approved,     // one of the account's own devices, allowed at once
        settled,      // nothing more to do (refused with a message, withdrawn, not incoming)
        needsConsent, // a browser guest: the owner decides in the consent panel
    };

    // What the owner plugs in. The application fills it from the hosting
    // controller, the display host, the app table and the virtual
    // microphone; a function left unset refuses (false, nothing, empty).
    struct Services {
        Clock* clock = nullptr;           // the parked viewer's retry
        UserDefaults* defaults = nullptr; // virtual microphone and shared display choices
        SessionEvents* events = nullptr;  // lock, sleep, user switch, display sleep

        struct Hosting {
            std::function<Admission()> handleIncoming;
            // What this computer advertises, given the display's own availability.
            std::function<RemoteAvailability(RemoteAvailability display)> advertisedAvailability;
            std::function<bool()> canRenewHosting;
            // Every console event, whatever role this computer plays.
            std::function<void(const ConsoleEvent&)> consoleChanged;
            // This user's desktop has the console, logged in and unlocked.
            std::function<bool()> consoleReady;
            // Logs a presentation's connect and disconnect once each.
            std::function<void(RemoteSession::Phase)> activity;
        } hosting;

        struct Display {
            RemoteSession::StartDisplay start;
            std::function<void()> stop;
            std::function<void(const QByteArray&)> receive;
            // Control was granted, frames flow and capture has no problem.
            std::function<bool()> canOpenApps;
            // A new viewer: re-send the latest frame or report the problem.
            std::function<void()> viewerConnected;
            std::function<RemoteAvailability()> availability;
            // The display name for a stored shared-display identity.
            std::function<QString(const QString& stored)> label;
        } display;

        // Where the applications the viewer opens here are found; none:
        // the viewer is offered nothing.
        DesktopApps* desktopApps = nullptr;

        // The virtual microphone the viewer's voice is played into.
        struct Output {
            // Gives back a default input an earlier run borrowed.
            std::function<void()> returnBorrowedInput;
            std::function<QStringList()> devices;
            // The stored device when available, else the named default one, else empty.
            std::function<QString(const std::optional<QString>& stored, const QStringList& available)> device;
            // False when the device cannot be opened.
            std::function<bool(const QString& deviceID, bool switchInput, std::function<void()> onFailure)> start;
            std::function<void(const QByteArray& frame)> push;
            std::function<bool()> hasRenderedVoice;
            // Playing, and the system's default input is the device played into.
            std::function<bool()> isSelectedInput;
            std::function<void()> stop;
        } output;

        // Input may be driven here: this process hosts the sign-in screen,
        // or it is trusted for input and may post events (XTEST).
        bool signInScreen = false;
        std::function<bool()> inputTrusted;
        std::function<bool()> mayPostEvents;
    };

    static constexpr const char* kMicrophoneKey = "remote.virtualMicrophone.uid";
    static constexpr const char* kSwitchInputKey = "remote.virtualMicrophone.switchInput";
    static constexpr const char* kSharedDisplayKey = "remote.sharedDisplay";

    explicit RemoteWindows(RemoteSession& session, QObject* parent = nullptr);
    RemoteWindows(RemoteSession& session, Services services, QObject* parent = nullptr);
    ~RemoteWindows() override;

    RemoteSession& session() const { return m_session; }

    // The windows while shown.
    QWidget* consentPanel() const { return m_prompt; }
    QWidget* sharingIndicator() const { return m_indicator; }
    QWidget* viewerWindow() const { return m_viewer; }
    // The viewer's connection is parked while this desktop is interrupted.
    bool parked() const { return m_viewerReturn.parked(); }

    // One lock, sleep, user-switch or recheck event, as the session events deliver it.
    void handle(const ConsoleEvent& event);
    // Whether the consent panel may offer control now.
    bool canControl() const;

    // The sharing bar's new frame for content of a new size, keeping its top
    // edge and horizontal centre, within the screen's available width.
    static QRect reframed(const QRect& frame, QSize content, std::optional<QRect> screen);
    // Where the sharing bar goes when shown: centred, 8 px under the top of
    // the primary screen's available area.
    static QPoint sharingPlacement(QSize panel, const QRect& available);

private:
    void onPhase(RemoteSession::Phase phase);
    void update();
    void observeAvailability();
    void close(QPointer<QWidget>& window);
    void showConsent();
    void showIndicator();
    void showViewer();
    void viewerClosed(QWidget* window);

    RemoteSession& m_session;
    Services m_services;
    QPointer<QWidget> m_prompt;
    QPointer<QWidget> m_indicator;
    QPointer<QWidget> m_viewer;
    // The viewer window's close handler, removed before the owner closes it.
    QPointer<QObject> m_closeWatch;
    // The viewer side's interruptions, and its polling while parked.
    RemoteViewerReturn m_viewerReturn;
    TaskHandle m_viewerRetry;
    // Stands in for the stored settings when none are given.
    std::unique_ptr<UserDefaults> m_ownDefaultsStore;
};

} // namespace molvik
