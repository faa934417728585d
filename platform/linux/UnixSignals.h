#pragma once

#include "platform/Termination.h"

class QSocketNotifier;

namespace molvik {

// SIGTERM and SIGINT reach the event loop through a socket pair written by
// the signal handler, the one thing a handler may safely do.
class UnixSignals final : public TerminationRequests {
    Q_OBJECT
public:
    explicit UnixSignals(QObject* parent = nullptr);
    ~UnixSignals() override;

private:
    QSocketNotifier* m_notifier = nullptr;
};

} // namespace molvik
