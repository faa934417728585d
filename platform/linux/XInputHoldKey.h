#pragma once

#include "platform/HoldKey.h"

#include <QByteArray>

#include <memory>

namespace molvik {

// The hold key seen through the X input extension's raw key events on the
// root window: every key press of the session reaches us, whichever window
// has the focus and even while another program grabs the keyboard (raw
// events of version 2.1 on), and nothing is grabbed, so the focused
// application keeps its keys. The keyboard state comes from XQueryKeymap. A connection of its
// own, read on the main thread's event loop.
class XInputHoldKey final : public HoldKeyMonitor {
    Q_OBJECT
public:
    // display: the X11 display name; empty reads $DISPLAY.
    explicit XInputHoldKey(QByteArray display = {}, QObject* parent = nullptr);
    ~XInputHoldKey() override;

    bool install(HoldKey key, Handler handler, Chord chord) override;
    void remove() override;
    bool installed() const override;
    bool held() const override;
    KeyModifiers modifiers() const override;

private:
    void readEvents();
    void readQueued() const;

    struct State;
    std::unique_ptr<State> m_state;
};

} // namespace molvik
