#pragma once

#include <QObject>

namespace molvik {

// Requests from outside to end the program (logout, shutdown, kill): a quit
// that cannot be refused. The Linux backend turns SIGTERM and SIGINT into
// requested(); tests call request() themselves.
class TerminationRequests : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    void request() { Q_EMIT requested(); }

Q_SIGNALS:
    void requested();
};

} // namespace molvik
