/*
 * Keeps each notice, then answers the optional callback inside post() itself, true only if the
 * server both runs and accepts.
 */
#include "testsupport/FakeNotifications.h"

namespace molvik::test {

void FakeNotifications::post(const QString& identifier, const QString& title, const QString& body, Accepted accepted)
{
    posted.append(Notice{identifier, title, body});
    if (accepted)
        accepted(serverRuns && serverAccepts);
}

void FakeNotifications::tap(const QString& identifier, const QString& action)
{
    Q_EMIT responded(identifier, action);
}

} // namespace molvik::test
