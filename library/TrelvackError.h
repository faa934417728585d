#pragma once

#include <QString>

#include <stdexcept>

namespace molvik {

// The application's plain error: one sentence for the user.
class TrelvackError : public std::runtime_error {
public:
    explicit TrelvackError(const QString& detail) : std::runtime_error(detail.toStdString()), m_detail(detail) {}
    const QString& detail() const { return m_detail; }
    // What the user reads: the detail, unchanged.
    const QString& errorDescription() const { return m_detail; }

    bool operator==(const TrelvackError& other) const { return m_detail == other.m_detail; }

private:
    QString m_detail;
};

} // namespace molvik
