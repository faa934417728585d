#pragma once

#include "platform/HoldKey.h"

namespace molvik::test {

// A hold key the test presses: press() and lift() report to the installed
// handler and change what the keyboard reads, as the desktop would;
// liftQuietly() changes the keyboard only, as an event the monitor missed;
// pressOther() is another key going down during the hold.
class FakeHoldKeyMonitor final : public HoldKeyMonitor {
public:
    bool install(HoldKey key, Handler handler, Chord chord) override
    {
        ++installs;
        if (!available)
            return false;
        m_key = key;
        m_handler = std::move(handler);
        m_chord = std::move(chord);
        return true;
    }
    void remove() override
    {
        m_handler = nullptr;
        m_chord = nullptr;
    }
    bool installed() const override { return m_handler != nullptr; }
    bool held() const override { return down; }
    KeyModifiers modifiers() const override { return others; }

    void press(KeyModifiers with = {})
    {
        down = true;
        others = with;
        if (m_handler)
            m_handler(true, with);
    }
    void lift()
    {
        down = false;
        if (m_handler)
            m_handler(false, others);
        others = {};
    }
    void liftQuietly() { down = false; }
    // Another key goes down; the desktop reports it only while the hold key is down.
    void pressOther()
    {
        if (down && m_chord)
            m_chord();
    }
    HoldKey key() const { return m_key; }

    bool available = true;
    bool down = false;
    KeyModifiers others;
    int installs = 0;

private:
    HoldKey m_key = HoldKey::rightCtrl;
    Handler m_handler;
    Chord m_chord;
};

} // namespace molvik::test
