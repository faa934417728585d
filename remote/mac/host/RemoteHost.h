#pragma once

#include "remote/mac/host/RemoteHostActivity.h"
#include "remote/mac/RemoteViews.h"

#include <memory>

namespace molvik {

class ConsoleState;
class RemoteAccess;
class RemoteDisplay;
class RemoteMicrophoneOutput;
class VirtualMicrophones;
class ScreenSource;
struct Platform;

// This computer's host side as the window owner is given it: hosting's
// decisions, the display capture and input, the console and its events,
// and the activity log. Made after RemoteAccess and before the window
// owner; lives as long as both.
class RemoteHost {
public:
    RemoteHost(RemoteAccess& access, const Platform& platform);
    ~RemoteHost();
    RemoteHost(const RemoteHost&) = delete;
    RemoteHost& operator=(const RemoteHost&) = delete;

    RemoteDisplay& display() { return *m_display; }
    const RemoteHostActivity& activity() const { return m_activity; }
    // The virtual microphones on the sound server; none without a store.
    VirtualMicrophones* microphones() { return m_microphones.get(); }
    // Fills the hosting, display and console parts; the rest stays unset.
    RemoteWindows::Services windowServices();
    // The display part over one display host, without the display's label.
    static RemoteWindows::Services::Display displayServices(RemoteDisplay& display);

    // The window owner's output hooks over a virtual microphone.
    static RemoteWindows::Services::Output outputServices(RemoteMicrophoneOutput& output, VirtualMicrophones& devices);

    // One console event as the window owner passes it on: a suspend stops
    // the capture at once, then hosting decides.
    void consoleChanged(const ConsoleEvent& event);

private:
    RemoteAccess& m_access;
    const ConsoleState* m_console = nullptr;
    SessionEvents* m_events = nullptr;
    Clock* m_clock = nullptr;
    UserDefaults* m_defaults = nullptr;
    ScreenSource* m_screen = nullptr;
    std::function<bool()> m_controlAllowed;
    std::unique_ptr<RemoteDisplay> m_display;
    // The viewer's voice into a virtual microphone on the sound server.
    std::unique_ptr<VirtualMicrophones> m_microphones;
    std::unique_ptr<RemoteMicrophoneOutput> m_microphone;
    RemoteHostActivity m_activity;
};

} // namespace molvik
