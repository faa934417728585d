#pragma once

#include <QString>

#include <exception>

namespace molvik {

// A request that got no answer from a web player (no connection, a
// time-out, a cancelled request), worded as the loading system words it.
class NetworkError : public std::exception {
public:
    explicit NetworkError(QString description) : m_description(std::move(description)) {}
    const QString& errorDescription() const { return m_description; }
    const char* what() const noexcept override { return "network error"; }

private:
    QString m_description;
};

// A failure of the file system or of starting a process, with the
// system's sentence for the user.
class SystemError : public std::exception {
public:
    explicit SystemError(QString description) : m_description(std::move(description)) {}
    // The failure of errno for the file at path while reading or writing it.
    static SystemError fromErrno(int error, const QString& path, bool writing = false);
    const QString& errorDescription() const { return m_description; }
    const char* what() const noexcept override { return "file error"; }

private:
    QString m_description;
};

// The sentence a failure shows: a TrelvackError's detail, the account's and
// the platform's own descriptions.
QString describe(std::exception_ptr error);

} // namespace molvik
