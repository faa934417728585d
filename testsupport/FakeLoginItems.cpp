/*
 * Lists each request before throwing, ignoring it or moving the status, so refused calls are
 * recorded too.
 */
#include "testsupport/FakeLoginItems.h"

namespace molvik::test {

void FakeLoginItems::setRegistered(bool on)
{
    calls << (on ? QStringLiteral("register") : QStringLiteral("unregister"));
    if (fails)
        throw LoginItemsError("refused");
    if (!ignores)
        current = on ? Status::enabled : Status::notRegistered;
}

} // namespace molvik::test
