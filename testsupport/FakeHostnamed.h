#pragma once

#include <QObject>
#include <QString>

namespace molvik::test {

// The host name service with the pretty name a user gave this computer;
// register it at /org/freedesktop/hostname1 with its properties exported.
class FakeHostnamed : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.hostname1")
    Q_PROPERTY(QString PrettyHostname READ prettyHostname)
public:
    QString pretty;
    QString prettyHostname() const { return pretty; }
};

} // namespace molvik::test
