#pragma once

#include "testsupport/ManualClock.h"

#include <QByteArray>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrl>

#include <functional>

namespace molvik::test {

// A peer on 127.0.0.1 that takes what is sent to it only as fast as the test
// lets it: the sender stalls in between, as on a slow link, while the test
// moves the virtual clock.
class SlowPeer {
public:
    SlowPeer();

    QUrl url(const QString& path) const;
    qint64 taken() const { return m_taken; }

    // Takes bytes until `total` have come in all; false after ten seconds.
    bool takeUpTo(qint64 total);
    // Takes `total` bytes in bites of `bite`, moving the clock by `pause`
    // before each; false as soon as `waiting` no longer holds (the sender gave
    // up) or the bytes do not come.
    bool takeSlowly(qint64 total, qint64 bite, ManualClock& clock, Duration pause,
                    const std::function<bool()>& waiting);
    // Writes an answer on the connection.
    void answer(const QByteArray& raw);

private:
    QTcpServer m_server;
    QPointer<QTcpSocket> m_socket;
    qint64 m_taken = 0;
};

} // namespace molvik::test
