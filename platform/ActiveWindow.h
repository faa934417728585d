#pragma once

#include <QString>

#include <optional>

namespace molvik {

// The application whose window has the keyboard: the desktop's idea of the
// frontmost app.
struct ActiveApp {
    qint64 pid = 0;
    // The window's class pair (WM_CLASS): the program's name as the desktop
    // shows it, and its instance name.
    QString windowClass;
    QString instance;
    // The process's own program name, for recognising terminals.
    QString program;
    bool operator==(const ActiveApp&) const = default;
};

class ActiveWindow {
public:
    virtual ~ActiveWindow() = default;
    // Nothing when no window is active or its process is unknown.
    virtual std::optional<ActiveApp> current() = 0;
};

} // namespace molvik
