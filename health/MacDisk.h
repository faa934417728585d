#pragma once

#include <QString>

#include <optional>

namespace molvik {

struct MacDisk {
    qint64 total = 0;
    qint64 available = 0;
    bool operator==(const MacDisk&) const = default;

    // The startup volume; empty unless total is positive and available lies in 0...total.
    static std::optional<MacDisk> startup();
    // A byte count as file-size text.
    static QString size(qint64 bytes);
};

} // namespace molvik
