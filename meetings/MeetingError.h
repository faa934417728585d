#pragma once

#include <QByteArray>
#include <QString>

#include <exception>
#include <stdexcept>

namespace molvik {

// The meeting tools' error: one complete sentence the user reads.
class MeetingError : public std::exception {
public:
    explicit MeetingError(QString message) : m_message(std::move(message)), m_what(m_message.toUtf8()) {}
    const QString& message() const { return m_message; }
    const char* what() const noexcept override { return m_what.constData(); }

private:
    QString m_message;
    QByteArray m_what;
};

// A file-system call the system refused, in the system's own words; code is
// its errno (0 when the call gave none).
class MeetingFileError : public std::runtime_error {
public:
    MeetingFileError(const QString& description, int code)
        : std::runtime_error(description.toStdString()), m_code(code)
    {
    }
    int code() const { return m_code; }
    QString description() const { return QString::fromStdString(what()); }

private:
    int m_code;
};

// The task that asked was cancelled; nothing it gathered is returned.
class MeetingCancelled : public std::exception {
public:
    const char* what() const noexcept override { return "cancelled"; }
};

} // namespace molvik
