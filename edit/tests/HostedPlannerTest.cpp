/*
 * Runs the edit planner's client against a fake account service on a loopback server and checks
 * what it sends and how each call ends. SetUp() installs the shared QuenvarlinID over fakes and
 * signs in; ask() then starts a call with the fixture's current token, and the server answers it
 * with whatever reply holds at that moment. keep() turns the call's plan or exception into an
 * Outcome, while finish() pumps the event loop until that has happened. Time limits follow a clock
 * moved by hand. The HostedPlannerStills cases call the sampling functions directly and need
 * neither service nor session.
 */
#include "edit/HostedPlanner.h"

#include "account/QuenvarlinID.h"
#include "account/tests/FakeAccountService.h"
#include "edit/tests/MediaFixtures.h"
#include "testsupport/EventLoop.h"
#include "testsupport/FakeSecretStore.h"
#include "testsupport/FakeWebAuthentication.h"
#include "testsupport/ManualClock.h"
#include "testsupport/TempFolder.h"

#include <QBuffer>
#include <QImageReader>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRandomGenerator>

#include <gtest/gtest.h>

#include <memory>

namespace molvik {
namespace {

using Response = test::LoopbackHttpServer::Response;
using Request = test::LoopbackHttpServer::Request;
constexpr char kPath[] = "/api/trelvack/edit-plan";

// Clips shared by the cases: made once, as they take a moment.
struct Clips {
    test::TempFolder folder;
    QString two = folder.file("two.mp4");        // 2 s, 160 × 120
    QString ten = folder.file("ten.mp4");        // 10 s, 640 × 360
    QString tall = folder.file("tall.mp4");      // ten, turned a quarter
    QString reference = folder.file("ref.mp4");  // 3 s
    QString slow = folder.file("slow.mp4");      // 2 s at one picture a second
    // Members are initialised in the order they are declared, so this must stay below the folder
    // and the paths. The chain stops at the first clip that fails, and the turned copy needs
    // ten.mp4 to exist already.
    bool made = test::makeClip(two, 2) && test::makeClip(ten, 10, {}, "640x360") &&
                test::rotated(ten, tall, 90) && test::makeClip(reference, 3) &&
                test::makeClip(slow, 2, {"-r", "1"});
};

Clips& clips()
{
    // Built on the first call and kept until the program ends, so the temporary folder outlives
    // each case that reads from it.
    static Clips made;
    return made;
}

QUrl local(const QString& path) { return QUrl::fromLocalFile(path); }

EditPlan twoScenes()
{
    return EditPlan{QStringLiteral("Tour"), QStringLiteral("Thanks"),
                    {EditSegment{0, 1, QStringLiteral("Start")}, EditSegment{1, 2, QStringLiteral("End")}}};
}

QSize jpegSize(const QByteArray& jpeg)
{
    QBuffer buffer;
    buffer.setData(jpeg);
    // The reader opens the buffer itself and takes the size from the JPEG header. Bytes that are
    // no JPEG give an invalid size, which fails the comparison in the caller.
    QImageReader reader(&buffer, "jpeg");
    return reader.size();
}

// How a call ended: the plan, or the failure's sentence ("cancelled", or the
// kind of error passed on).
struct Outcome {
    std::optional<EditPlan> plan;
    QString failure;
};

// Both references are used after the first suspension, so the caller must keep out and done alive
// until done is true. An exception of a type not caught here leaves done false, and the waiting
// test then fails on its pump.
QCoro::Task<> keep(QCoro::Task<EditPlan> task, Outcome& out, bool& done)
{
    try {
        out.plan = co_await std::move(task);
    } catch (const EditIssue& issue) {
        out.failure = *issue.errorDescription;
    } catch (const EditCancelled&) {
        out.failure = QStringLiteral("cancelled");
    } catch (const CloudConnectionError& error) {
        // Only a timeout is told apart; every other reason for a connection error reads as "no
        // connection".
        out.failure = error.reason() == CloudConnectionError::Reason::TimedOut ? QStringLiteral("timed out")
                                                                               : QStringLiteral("no connection");
    } catch (const json::DecodeError&) {
        out.failure = QStringLiteral("decode error");
    }
    // Set last, so whoever sees done can already read the finished Outcome.
    done = true;
}

struct HostedPlannerTest : ::testing::Test {
    test::ManualClock clock;
    test::FakeSecretStore secrets;
    test::FakeWebAuthentication web;
    test::FakeAccountService service;
    QString token;
    // The server's handler reads this anew for each request, so a case may replace it or set hold
    // after SetUp() has run.
    Response reply = Response::json(200, twoScenes().toJsonBytes());
    CancelSource cancel;

    void SetUp() override
    {
        ASSERT_TRUE(clips().made);
        ASSERT_TRUE(service.listen());
        service.elsewhere = [this](const Request&) { return reply; };
        // Must come before signIn(), which reaches the instance through id(). A fatal failure in
        // SetUp() keeps the test body from running.
        ASSERT_TRUE(QuenvarlinID::installShared(clock, secrets, web, service.service()));
        signIn();
    }
    // A session left in the keyring, confirmed by a refresh.
    void signIn()
    {
        // The same token goes into the keyring and into ask(). A case that changes only this field
        // therefore sends a token the account does not hold.
        token = service.issueToken();
        secrets.put(SessionKey(id().app(), secrets).query(), token.toUtf8());
        test::runToEnd(id().refresh());
        ASSERT_TRUE(id().account());
    }
    // Runs before the fixture's members are destroyed, so the shared instance is gone before the
    // clock, secrets, web and service it was installed with.
    void TearDown() override { QuenvarlinID::resetSharedForTests(); }

    static QuenvarlinID& id() { return QuenvarlinID::shared(); }

    QCoro::Task<EditPlan> ask(const QString& source, double duration, std::optional<QUrl> reference = std::nullopt,
                              QString title = QStringLiteral("My tour"), QString brief = QStringLiteral("Short"))
    {
        // The token and the cancel token are read when ask() is called; changing the token field
        // afterwards does not affect a call under way.
        return EditAssistant::suggest(id(), local(source), duration, title, EditStyle::launch, brief, token,
                                      std::move(reference), cancel.token());
    }
    static Outcome finish(QCoro::Task<EditPlan> task)
    {
        Outcome out;
        bool done = false;
        auto runner = keep(std::move(task), out, done);
        // An EXPECT, because gtest's ASSERT macros cannot be used in a function that returns a
        // value. If the wait runs out, the failure is recorded and the Outcome comes back without
        // a plan.
        EXPECT_TRUE(test::pumpUntil([&] { return done; }));
        return out;
    }
    QList<Request> plannerRequests() const
    {
        QList<Request> out;
        // The service also records the account requests made by signing in and refreshing, so only
        // targets beginning with the planner's path are kept.
        for (const Request& r : service.requests())
            if (r.target.startsWith(kPath))
                out << r;
        return out;
    }
    QJsonObject sentBody() const
    {
        const auto sent = plannerRequests();
        EXPECT_EQ(sent.size(), 1);
        // With no request the body is an empty object, so the caller's checks fail one by one
        // instead of reading past the end of the list.
        return sent.isEmpty() ? QJsonObject() : QJsonDocument::fromJson(sent.last().body).object();
    }
};

TEST_F(HostedPlannerTest, SendsStillsAndTextsAndReturnsThePlanAsItCame)
{
    // Combining accents: characters, not code units, are counted.
    QString title;
    for (int i = 0; i < 60; ++i)
        title += QStringLiteral("e\u0301");
    const QString brief(2500, QLatin1Char('b'));
    const Outcome out = finish(ask(clips().ten, 10, std::nullopt, title, brief));
    ASSERT_EQ(out.failure, QString());
    EditPlan expected = twoScenes();
    EXPECT_EQ(out.plan, expected);

    const auto sent = plannerRequests();
    ASSERT_EQ(sent.size(), 1);
    EXPECT_EQ(sent[0].method, "POST");
    EXPECT_EQ(sent[0].target, kPath);
    EXPECT_EQ(sent[0].header("authorization"), "Bearer " + token.toUtf8());
    EXPECT_EQ(sent[0].header("content-type"), "application/json");
    EXPECT_FALSE(sent[0].has("cookie"));

    const QJsonObject body = sentBody();
    EXPECT_EQ(body.value("duration").toDouble(), 10);
    EXPECT_EQ(body.value("style").toString(), QStringLiteral("launch"));
    // The title has 60 accented letters in 120 code units. The 108 units expected here are 54
    // whole letters, so the cut never parts a letter from its accent.
    EXPECT_EQ(body.value("title").toString(), title.left(108));
    EXPECT_EQ(body.value("brief").toString(), brief.left(2000));
    EXPECT_FALSE(body.contains("reference"));
    const QJsonArray frames = body.value("frames").toArray();
    // Ten seconds reach the cap of twelve stills. Each is asked for in the middle of its share of
    // the video, so the first falls at 10 / 12 / 2 = 10 / 24 s, about 0.42.
    ASSERT_EQ(frames.size(), 12);
    double last = -1;
    for (const QJsonValue& v : frames) {
        const double time = v["time"].toDouble();
        // Times must strictly grow, so no picture is sent twice. Starting last at -1 lets a first
        // still at 0 s pass.
        EXPECT_GT(time, last);
        EXPECT_LE(time, 10);
        last = time;
        // Decoding is strict: one character outside the base64 alphabet gives a false result
        // instead of being skipped.
        const auto jpeg = QByteArray::fromBase64Encoding(v["jpeg"].toString().toLatin1(),
                                                         QByteArray::AbortOnBase64DecodingErrors);
        ASSERT_TRUE(jpeg);
        // The longer side of 640 × 360 shrinks to 512, a factor of 0.8, and 360 × 0.8 = 288.
        EXPECT_EQ(jpegSize(*jpeg), QSize(512, 288));
    }
    // The first still is asked for at 10 / 24 s, within a tenth of a second.
    EXPECT_NEAR(frames[0]["time"].toDouble(), 10.0 / 24, 0.1 + 1e-9);
}

TEST_F(HostedPlannerTest, AReferenceAndAnEmptyTitle)
{
    const Outcome out = finish(ask(clips().two, 2, local(clips().reference), QString()));
    ASSERT_EQ(out.failure, QString());
    const QJsonObject body = sentBody();
    EXPECT_EQ(body.value("title").toString(), QStringLiteral("Launch reel"));
    // Two seconds give three stills, and the three-second reference gives five. The reference's
    // duration is compared with some slack, as ask() passes only its address and the length has to
    // be measured from the file.
    EXPECT_EQ(body.value("frames").toArray().size(), 3);
    const QJsonObject reference = body.value("reference").toObject();
    EXPECT_NEAR(reference.value("duration").toDouble(), 3, 0.05);
    EXPECT_EQ(reference.value("frames").toArray().size(), 5);
}

TEST(HostedPlannerStills, CountsFollowDurationAndLimit)
{
    struct Case {
        double duration;
        int limit;
        int count;
    };
    // The table fits one and a half stills a second, rounded up and then cut to the limit: 5 s
    // gives 7.5 and so 8, while 7200 s would give 10800 and stops at 12. A limit of 0 leaves none.
    const Case cases[] = {{1, 12, 2}, {5, 12, 8}, {7, 12, 11}, {8, 12, 12}, {7200, 12, 12},
                          {3, 6, 5},  {4, 6, 6},   {1, 0, 0}};
    for (const Case& c : cases)
        EXPECT_EQ(EditAssistant::stillCount(c.duration, c.limit), c.count) << c.duration << " " << c.limit;
}

TEST(HostedPlannerStills, SamplingMeetsItsBoundsAndKeepsOneStillPerPicture)
{
    // This case has no fixture, so SetUp() has not checked the clips for it.
    ASSERT_TRUE(clips().made);
    const auto sample = [](const QUrl& url, double duration, int limit) {
        return test::failure([&] { EditAssistant::sampleNow(url, duration, limit, {}); });
    };
    const QUrl two = local(clips().two);
    EXPECT_EQ(sample(QUrl("https://example.com/a.mp4"), 2, 12), EditAssistant::kBadSource);
    // The duration passed in is checked, whatever the file holds: two.mp4 is refused at 0.5 s and
    // at 7201 s, yet accepted at 1 s below. A limit of 0 has a sentence of its own.
    EXPECT_EQ(sample(two, 0.5, 12), EditAssistant::kBadSource);
    EXPECT_EQ(sample(two, 7201, 12), EditAssistant::kBadSource);
    EXPECT_EQ(sample(two, 2, 0), EditAssistant::kNoStills);

    const EditAssistant::Reel one = EditAssistant::sampleNow(two, 1, 12, {});
    // One second gives two stills, each asked for in the middle of its half: 0.25 and 0.75 s.
    ASSERT_EQ(one.frames.size(), 2u);
    EXPECT_NEAR(one.frames[0].time, 0.25, 0.1 + 1e-9);
    EXPECT_NEAR(one.frames[1].time, 0.75, 0.1 + 1e-9);

    // Asked at 1/3, 1 and 5/3 s of pictures at 0 and 1 s: the last two meet.
    const EditAssistant::Reel slow = EditAssistant::sampleNow(local(clips().slow), 2, 12, {});
    // Three stills are asked for and two come back. Each carries the time of the picture found,
    // not the time asked for, so 1/3 s is reported as 0.
    ASSERT_EQ(slow.frames.size(), 2u);
    EXPECT_DOUBLE_EQ(slow.frames[0].time, 0);
    EXPECT_DOUBLE_EQ(slow.frames[1].time, 1);

    // The track's turn is applied: portrait stills, still at most 512 px.
    const EditAssistant::Reel tall = EditAssistant::sampleNow(local(clips().tall), 10, 2, {});
    ASSERT_FALSE(tall.frames.empty());
    // The turn makes 640 × 360 into 360 × 640, and the factor of 0.8 then gives 288 × 512. Without
    // the turn this would be 512 × 288.
    EXPECT_EQ(jpegSize(tall.frames[0].jpeg), QSize(288, 512));

    // The first question is answered with "go on" and the second with "stop", so this passes only
    // if sampling asks again after it has begun.
    int asked = 0;
    EXPECT_EQ(test::failure([&] { EditAssistant::sampleNow(two, 2, 12, [&] { return ++asked > 1; }); }),
              QStringLiteral("cancelled"));
}

TEST(HostedPlannerStills, AStillOverTheCapFailsWithoutASecondTry)
{
    QImage noise(1400, 1400, QImage::Format_RGB32);
    // Noise hardly compresses as JPEG, which is what pushes the large picture over the cap. The
    // fixed seed gives the same pixels on each run.
    QRandomGenerator random(7);
    for (int y = 0; y < noise.height(); ++y)
        for (int x = 0; x < noise.width(); ++x)
            noise.setPixel(x, y, random.generate() | 0xff000000u);
    EXPECT_EQ(test::failure([&] { EditAssistant::jpegStill(noise); }), EditAssistant::kTooLargeStill);
    // The largest still a video gives stays well inside, even as noise.
    EXPECT_LE(EditAssistant::jpegStill(noise.copy(0, 0, 512, 512)).size(), EditAssistant::kMaxStill);
}

TEST_F(HostedPlannerTest, EachAnswerMapsToItsOutcome)
{
    // Nine scenes of 0.2 s end at 1.8 s, inside the two-second clip, so it is their number that
    // gets refused.
    EditPlan nine;
    for (int i = 0; i < 9; ++i)
        nine.segments.push_back(EditSegment{i * 0.2, i * 0.2 + 0.2, {}});
    struct Case {
        const char* name;
        Response reply;
        QString failure;
        bool refreshes;
    };
    // Only 401 and 403 make the client refresh the account, and they still end in different
    // sentences. A 201 fails although its body is a valid plan. The scene from 0 to 3 s overruns
    // the 2 s clip, and the last body holds 300 KiB of title alone.
    const Case cases[] = {
        {"401", Response::json(401, "{}"), EditAssistant::kSignIn, true},
        {"403", Response::json(403, "{}"), EditAssistant::kFailed, true},
        {"404", Response::json(404, "{}"), EditAssistant::kUnavailable, false},
        {"405", Response::json(405, "{}"), EditAssistant::kUnavailable, false},
        {"503", Response::json(503, "{}"), EditAssistant::kUnavailable, false},
        {"429", Response::json(429, "{}"), EditAssistant::kLimit, false},
        {"500", Response::json(500, "{}"), EditAssistant::kFailed, false},
        {"201", Response::json(201, twoScenes().toJsonBytes()), EditAssistant::kFailed, false},
        {"302", Response::redirect(service.server.url("/elsewhere").toEncoded()), EditAssistant::kFailed, false},
        {"nine scenes", Response::json(200, nine.toJsonBytes()), QStringLiteral("Use one to eight scenes."), false},
        {"past the end",
         Response::json(200, EditPlan{{}, {}, {EditSegment{0, 3, {}}}}.toJsonBytes()),
         QStringLiteral("Check scene 1. Keep scenes in order, within the video and at least one second long."), false},
        {"not a plan", Response::json(200, "{\"title\":1}"), QStringLiteral("decode error"), false},
        {"over 256 KiB",
         Response::json(200, "{\"title\":\"" + QByteArray(300 * 1024, 'x') + "\",\"outro\":\"\",\"segments\":[]}"),
         EditAssistant::kFailed, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        reply = c.reply;
        // The service keeps its records across the loop, so each case counts only what was added
        // since this point.
        const int accountCalls = service.count(QStringLiteral("account"));
        const qsizetype sentBefore = service.requests().size();
        const Outcome out = finish(ask(clips().two, 2));
        EXPECT_EQ(out.failure, c.failure);
        EXPECT_FALSE(out.plan);
        EXPECT_EQ(service.count(QStringLiteral("account")) - accountCalls, c.refreshes ? 1 : 0);
        // One request each; a redirect is not followed.
        const auto since = service.requests().mid(sentBefore);
        // Account traffic is left out, as a refresh after 401 or 403 would add to the count. A
        // followed redirect would show up as a second request.
        EXPECT_EQ(std::count_if(since.begin(), since.end(), [](const Request& r) { return !r.target.contains("/auth/"); }),
                  1);
        // The refresh must leave the account signed in, since the next round of the loop uses the
        // same session.
        ASSERT_TRUE(id().account());
    }
}

TEST_F(HostedPlannerTest, AnAnswerThatNeverComesTimesOutInVirtualTime)
{
    reply.hold = true;
    Outcome out;
    bool done = false;
    auto runner = keep(ask(clips().two, 2), out, done);
    // The clock may move only once the request has arrived; from then on the held answer is all
    // the call waits for.
    ASSERT_TRUE(test::pumpUntil([&] { return !plannerRequests().isEmpty(); }));
    clock.advance(EditAssistant::kTimeout - std::chrono::seconds(1));
    // Gives a timeout that fired a second too early the chance to finish the call and be noticed.
    QCoreApplication::processEvents();
    EXPECT_FALSE(done);
    clock.advance(std::chrono::seconds(1));
    ASSERT_TRUE(test::pumpUntil([&] { return done; }));
    EXPECT_EQ(out.failure, QStringLiteral("timed out"));
}

TEST_F(HostedPlannerTest, ASessionThatChangedBeforeSendingSendsNothing)
{
    {
        SCOPED_TRACE("signed out while the stills are made");
        Outcome out;
        bool done = false;
        auto runner = keep(ask(clips().ten, 10), out, done);
        // Sampling the ten-second clip must still be under way here, otherwise the sign-out would
        // come too late to matter.
        ASSERT_FALSE(done);
        auto signOut = id().signOut();
        // The account is gone as soon as signOut() returns, although its task is finished only
        // further down, before signIn() starts the next session.
        ASSERT_FALSE(id().account());
        ASSERT_TRUE(test::pumpUntil([&] { return done; }));
        EXPECT_EQ(out.failure, EditAssistant::kSessionChanged);
        test::runToEnd(std::move(signOut));
    }
    signIn();
    {
        SCOPED_TRACE("a token other than the account's");
        // The service did issue this token, but the account still holds the one from signIn().
        // That mismatch alone stops the call.
        token = service.issueToken();
        EXPECT_EQ(finish(ask(clips().two, 2)).failure, EditAssistant::kSessionChanged);
    }
    // Covers both blocks: neither call got as far as the planner.
    EXPECT_TRUE(plannerRequests().isEmpty());
}

TEST_F(HostedPlannerTest, CancellingStopsSamplingAndTheRequest)
{
    {
        SCOPED_TRACE("while sampling");
        // The call is made before cancel(), so it already carries the token that is then
        // cancelled.
        auto task = ask(clips().ten, 10);
        cancel.cancel();
        EXPECT_EQ(finish(std::move(task)).failure, QStringLiteral("cancelled"));
        EXPECT_TRUE(plannerRequests().isEmpty());
    }
    {
        SCOPED_TRACE("while waiting for the answer");
        // The held answer leaves cancelling as the only thing that can end this call. The wait
        // below works because the first block sent no planner request.
        reply.hold = true;
        Outcome out;
        bool done = false;
        auto runner = keep(ask(clips().two, 2), out, done);
        ASSERT_TRUE(test::pumpUntil([&] { return !plannerRequests().isEmpty(); }));
        cancel.cancel();
        ASSERT_TRUE(test::pumpUntil([&] { return done; }));
        EXPECT_EQ(out.failure, QStringLiteral("cancelled"));
    }
}

} // namespace
} // namespace molvik
