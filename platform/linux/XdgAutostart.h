#pragma once

#include "platform/LoginItems.h"

#include <QByteArray>
#include <QString>

namespace molvik {

// Open at login as an XDG autostart entry: the desktop starts every
// "<config home>/autostart/*.desktop" at login, so the entry molvik.desktop
// there is the registration. An entry the user switched off in the
// desktop's startup settings (Hidden, or autostart disabled) counts as not
// registered; registering writes it afresh.
class XdgAutostart final : public LoginItems {
public:
    // configHome is $XDG_CONFIG_HOME; program the executable to start. An
    // empty one reads as not found.
    XdgAutostart(QString configHome, QString program);

    QString entryPath() const;
    Status status() const override;
    void setRegistered(bool on) override;

    // The entry's text for a program; empty when the path cannot be written
    // into an Exec line (a control character).
    static QByteArray entry(const QString& program);
    // The program path as one quoted Exec argument.
    static QString execArgument(const QString& program);

private:
    QString m_configHome;
    QString m_program;
};

} // namespace molvik
