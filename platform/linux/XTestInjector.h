#pragma once

#include "platform/InputInjector.h"

#include <memory>

namespace molvik {

// Input through the XTEST extension: keys by the server's keycode for each
// XKB key name, buttons and the wheel as button clicks, the pointer as an
// absolute motion. Key repeat is the XKB RepeatKeys control of the core
// keyboard. Keeps one connection to the display.
class XTestInjector final : public InputInjector {
public:
    // display: empty for $DISPLAY.
    explicit XTestInjector(QByteArray display = {});
    ~XTestInjector() override;
    bool available() override;
    std::optional<bool> keyRepeat() override;
    bool setKeyRepeat(bool on) override;
    bool key(const QByteArray& xkbName, bool down) override;
    bool button(int button, bool down) override;
    bool move(QPoint pixel) override;
    void releaseAll() override;
    void flush() override;

private:
    struct State;
    std::unique_ptr<State> m_state;
};

} // namespace molvik
