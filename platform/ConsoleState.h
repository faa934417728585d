#pragma once

#include <cstdint>
#include <optional>

namespace molvik {

// The desktop session this process runs in, as the login manager sees it.
struct ConsoleSession {
    // It owns the seat's screen and input right now.
    bool onConsole = false;
    // Its user has finished logging in (not a greeter's session).
    bool loginDone = false;
    // The session's user; none when the manager did not say.
    std::optional<std::uint32_t> user;
    // The screen is locked; none when the manager did not say.
    std::optional<bool> locked;
    friend bool operator==(const ConsoleSession&, const ConsoleSession&) = default;
};

// Who has the console now. Answers at once from what the backend last heard.
class ConsoleState {
public:
    virtual ~ConsoleState() = default;
    // None when no login manager answers or our session is unknown to it.
    virtual std::optional<ConsoleSession> current() const = 0;
    // Whether protected (encrypted) user data can be read; always here.
    virtual bool protectedDataAvailable() const { return true; }
};

} // namespace molvik
