#include "testsupport/FakeNotifications.h"

namespace molvik::test {

void FakeNotifications::post(const QString& identifier, const QString& title, const QString& body)
{
    posted.append(Notice{identifier, title, body});
}

void FakeNotifications::tap(const QString& identifier, const QString& action)
{
    Q_EMIT responded(identifier, action);
}

} // namespace molvik::test
