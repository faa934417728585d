#pragma once

#include "platform/ActiveWindow.h"
#include "platform/SyntheticKeys.h"

#include <QByteArray>

#include <memory>

namespace molvik {

// The active window and its process through the window manager's hints
// (_NET_ACTIVE_WINDOW, _NET_WM_PID, WM_CLASS), or the input focus when no
// window manager runs.
class X11ActiveWindow final : public ActiveWindow {
public:
    // display: empty for $DISPLAY.
    explicit X11ActiveWindow(QByteArray display = {});
    ~X11ActiveWindow() override;
    std::optional<ActiveApp> current() override;

private:
    struct State;
    std::unique_ptr<State> m_state;
};

// Keys through the XTEST extension, which reaches every application as real
// typing (synthetic events sent to a window are ignored by many).
class XTestKeys final : public SyntheticKeys {
public:
    explicit XTestKeys(QByteArray display = {});
    ~XTestKeys() override;
    bool available() override;
    bool modifiersHeld() override;
    bool press(Chord chord) override;

private:
    struct State;
    std::unique_ptr<State> m_state;
};

} // namespace molvik
