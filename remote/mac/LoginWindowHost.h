#pragma once

#include <QString>

#include <optional>

namespace molvik {

struct AppFolders;

// The sign-in-screen role. This system has no sign-in-screen agent, so the
// role reports that and ends the process.
struct LoginWindowHost {
    [[noreturn]] static void run(const QString& report, std::optional<int> rounds = std::nullopt);
    // The report file of the role.
    static QString report(const AppFolders& folders);
};

} // namespace molvik
