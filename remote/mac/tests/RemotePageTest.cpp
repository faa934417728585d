#include "remote/mac/RemoteViews.h"
#include "remote/protocol/RemoteSession.h"
#include "testsupport/ManualClock.h"

#include <QLabel>

#include <gtest/gtest.h>

using namespace molvik;

TEST(RemotePage, ShowsTheSessionsSentenceAsPlainTextAndNothingWithoutOne)
{
    test::ManualClock clock;
    RemoteSession::Services services;
    services.clock = &clock;
    RemoteSession session(services, true);
    RemoteDashboard page(session);
    auto* issue = page.findChild<QLabel*>(QStringLiteral("remoteIssue"));
    ASSERT_TRUE(issue);
    EXPECT_TRUE(issue->isHidden());

    // Without a way to connect, the session says so rather than going online.
    session.connect(QStringLiteral("sub-1"), QStringLiteral("token"), QStringLiteral("Desk"));
    EXPECT_EQ(session.phase(), RemoteSession::Phase::offline);
    EXPECT_FALSE(issue->isHidden());
    EXPECT_EQ(issue->text(), "Remote disconnected. Check your network and Quenvarlin sign-in.");

    session.report(QStringLiteral("<b>Busy</b>\u202E now"));
    EXPECT_EQ(issue->text(), "<b>Busy</b> now");
    EXPECT_EQ(issue->textFormat(), Qt::PlainText);
}
