#pragma once

#include "platform/Observable.h"

#include <QString>

#include <memory>
#include <optional>
#include <stdexcept>
#include <utility>

namespace molvik {

// Whether the application opens when the user logs in.
class LoginItems {
public:
    enum class Status { notRegistered, enabled, requiresApproval, notFound };

    virtual ~LoginItems() = default;
    virtual Status status() const = 0;
    // Registers or unregisters the application; throws LoginItemsError when
    // the change could not be made.
    virtual void setRegistered(bool on) = 0;
};

class LoginItemsError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Open at login as a setting the user switches: the status last read and
// the sentence to show when a change did not take.
class LoginItem : public Observable {
public:
    static inline const QString kUpdateFailed =
        QStringLiteral("Couldn’t update the login item. Check Startup Applications in your desktop’s settings.");
    static inline const QString kNotApplied =
        QStringLiteral("Your desktop hasn’t applied the change. Check Startup Applications in your desktop’s settings.");

    // Without a backend the item reads as not found and cannot change.
    explicit LoginItem(LoginItems* backend, QObject* parent = nullptr)
        : Observable(parent), m_backend(backend), m_status(readStatus())
    {
    }

    LoginItems::Status status() const { return m_status; }
    void setStatus(LoginItems::Status status) { set(m_status, status); }
    const std::optional<QString>& error() const { return m_error; }
    void setError(std::optional<QString> error) { set(m_error, std::move(error)); }

    LoginItems::Status readStatus() const
    {
        return m_backend ? m_backend->status() : LoginItems::Status::notFound;
    }
    // Only a registered or an unregistered item can be switched from here.
    bool canChange() const
    {
        return m_status == LoginItems::Status::notRegistered || m_status == LoginItems::Status::enabled;
    }

    // Reads the status again and drops the last error: the user may have
    // changed the entry in the desktop's settings meanwhile.
    void refresh()
    {
        setStatus(readStatus());
        setError(std::nullopt);
    }

    void setEnabled(bool on)
    {
        setStatus(readStatus());
        setError(std::nullopt);
        const bool enabled = m_status == LoginItems::Status::enabled;
        if (canChange() && enabled != on) {
            try {
                m_backend->setRegistered(on);
            } catch (const std::exception&) {
                setStatus(readStatus());
                setError(kUpdateFailed);
                return;
            }
        }
        setStatus(readStatus());
        if (canChange() && (m_status == LoginItems::Status::enabled) != on)
            setError(kNotApplied);
    }

private:
    LoginItems* m_backend;
    LoginItems::Status m_status;
    std::optional<QString> m_error;
};

} // namespace molvik
