/*
 * Checks how a setup session turns its goal and flags into a list of permissions, and how sessions
 * are stored as JSON and read back through a preferences store. The history tests run over
 * in-memory preferences, so nothing outlives a test. They pass the same two keys, the first for
 * the pending session and the second for the seen flag.
 */
#include "platform/UserDefaults.h"
#include "setup/SetupSession.h"
#include "setup/tests/Sessions.h"

#include <QJsonDocument>

#include <gtest/gtest.h>

using namespace molvik;
using P = MacPermission;

using test::session;

// The lists are vectors, so the order of the permissions counts, not just their presence. For
// dictate and fn, true as the fifth argument drops speech, while false gives the same list as
// leaving it out. With its flags off, recording needs only the screen, but meeting still needs the
// microphone.
TEST(SetupSession, NeedsFollowGoalAndFlags)
{
    struct Case {
        SetupSession session;
        std::vector<P> needs;
    };
    const Case cases[] = {
        {session(SetupGoal::overview), {}},
        {session(SetupGoal::screenshot), {P::screen}},
        {session(SetupGoal::recording, true, true), {P::screen, P::microphone, P::camera}},
        {session(SetupGoal::recording, false, false), {P::screen}},
        {session(SetupGoal::cameraPreview, false), {P::camera}},
        {session(SetupGoal::dictate), {P::microphone, P::speech}},
        {session(SetupGoal::dictate, true, false, false, true), {P::microphone}},
        {session(SetupGoal::dictate, true, false, false, false), {P::microphone, P::speech}},
        {session(SetupGoal::fn), {P::microphone, P::speech, P::accessibility}},
        {session(SetupGoal::fn, true, false, false, true), {P::microphone, P::accessibility}},
        {session(SetupGoal::notifications), {P::notifications}},
        {session(SetupGoal::meeting, true, false, true), {P::screen, P::microphone}},
        {session(SetupGoal::meeting, false, false, false), {P::microphone}},
        {session(SetupGoal::remote), {P::screen, P::accessibility}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.session.needs(), c.needs) << rawValue(c.session.goal).toStdString();
}

TEST(SetupSession, JsonRoundTripKeepsEveryFieldAndLeavesAbsentPackOut)
{
    auto s = session(SetupGoal::remote, false, true, true);
    s.separate = true;
    const auto o = s.toJson();
    EXPECT_EQ(o.value("goal").toString(), "remote");
    // An absent pack must stay out of the JSON, or reading it back could not tell "not known" from
    // false.
    EXPECT_FALSE(o.contains("localSpeechPack"));
    EXPECT_EQ(SetupSession::fromJson(o), s);

    s.localSpeechPack = false;
    EXPECT_EQ(SetupSession::fromJson(s.toJson()), s);
    // Guards against an equality that ignores fields: s differs from this fresh session in
    // separate and localSpeechPack.
    EXPECT_NE(SetupSession::fromJson(s.toJson()), session(SetupGoal::remote, false, true, true));
}

TEST(SetupHistory, PendingIsEmptyForAbsentOrUnreadableData)
{
    MemoryDefaults defaults;
    SetupHistory history(defaults, "permissionSetupPending.v1", "permissionSetupSeen.v1");
    EXPECT_FALSE(history.pending());

    // Each entry breaks one rule: not JSON, systemAudio missing, an unknown goal, a number where a
    // boolean belongs, an array instead of an object.
    const QByteArray bad[] = {
        "not json",
        R"({"goal":"remote","microphone":true,"camera":false,"separate":false})",
        R"({"goal":"teleport","microphone":true,"camera":false,"separate":false,"systemAudio":false})",
        R"({"goal":"remote","microphone":1,"camera":false,"separate":false,"systemAudio":false})",
        R"(["remote"])",
    };
    for (const auto& data : bad) {
        defaults.setData("permissionSetupPending.v1", data);
        EXPECT_FALSE(history.pending()) << data.toStdString();
    }
    // A string under the key is not data.
    defaults.setString("permissionSetupPending.v1",
                       R"({"goal":"remote","microphone":true,"camera":false,"separate":false,"systemAudio":false})");
    EXPECT_FALSE(history.pending());
}

TEST(SetupHistory, RememberMarksSeenAndStoresCompactJson)
{
    MemoryDefaults defaults;
    SetupHistory history(defaults, "permissionSetupPending.v1", "permissionSetupSeen.v1");
    const auto s = session(SetupGoal::remote);
    history.remember(s);
    EXPECT_EQ(defaults.boolean("permissionSetupSeen.v1"), true);
    const auto data = defaults.data("permissionSetupPending.v1");
    ASSERT_TRUE(data);
    // Indented QJsonDocument output contains newlines, so their absence shows the compact form.
    EXPECT_FALSE(data->contains('\n'));
    ASSERT_TRUE(history.pending());
    EXPECT_EQ(history.pending()->goal, SetupGoal::remote);
    history.forget();
    EXPECT_FALSE(defaults.contains("permissionSetupPending.v1"));
}
