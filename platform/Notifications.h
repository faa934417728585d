#pragma once

#include <QObject>
#include <QString>

#include <functional>

namespace molvik {

// Notices shown to the user outside the application's windows (heat alerts,
// view counts), and the user's response to one of them.
class Notifications : public QObject {
    Q_OBJECT
public:
    // The action of a plain click on the notice itself.
    static inline const QString kDefaultAction = QStringLiteral("default");

    using QObject::QObject;

    // Told once whether the notification server took the notice.
    using Accepted = std::function<void(bool)>;

    // Shows a notice; a later notice with the same identifier replaces it.
    virtual void post(const QString& identifier, const QString& title, const QString& body,
                      Accepted accepted = {}) = 0;
    // Whether notices can be shown at all (a notification server runs).
    virtual bool authorized() const = 0;
    // Takes the notice with this identifier away, if one is shown.
    virtual void withdraw(const QString& identifier) { (void)identifier; }

Q_SIGNALS:
    // The user acted on a notice posted by this process: action is
    // kDefaultAction for a click on the notice, another key for a button.
    void responded(const QString& identifier, const QString& action);
};

} // namespace molvik
