/*
 * Pins down the login window report: its JSON form, how a picture of the screen becomes a capture
 * result, and when the report loop writes. The first tests feed fixed values to toJson, fromJson,
 * build, brightness and judge. The loop tests run reportLoop on a clock moved by hand, with a
 * probe and facts that answer at once, so hours of waiting pass without delay. They then compare
 * the recorded instants, the exit calls and the file that was written.
 */
#include "platform/Json.h"
#include "platform/linux/GreeterSession.h"
#include "remote/mac/signin/LoginWindowHost.h"
#include "testsupport/Await.h"
#include "testsupport/ManualClock.h"
#include "testsupport/TempFolder.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QImage>
#include <QTimeZone>

#include <vector>

using namespace molvik;
using namespace molvik::test;
using Report = LoginWindowHost::Report;
using Capture = LoginWindowHost::Report::Capture;

namespace {

QDateTime at(const char* iso)
{
    return QDateTime::fromString(QString::fromLatin1(iso), Qt::ISODateWithMs);
}

// Every field has a fixed value except detail, which stays unset. The encoding test replaces only
// what its row is about, so the rest of the expected JSON is the same throughout.
Report sample()
{
    Report r;
    r.build = QStringLiteral("412");
    r.checked = at("2026-03-01T08:09:10Z");
    r.signedOut = true;
    r.screenAccess = true;
    r.postEvents = false;
    r.capture = Capture::blank;
    return r;
}

} // namespace

// The text is compared byte for byte, so the alphabetical order of the keys, the lack of blanks
// and the absence of an unset detail are all part of the format.
TEST(LoginWindowReport, EncodesDatesToWholeSecondsInUtcAndLeavesOutAMissingDetail)
{
    struct Case {
        const char* name;
        QDateTime checked;
        Capture capture;
        std::optional<QString> detail;
        const char* json;
    };
    // The fraction is cut and not rounded: 10.987 seconds become 10, not 11. The second row is
    // 10:09:10 at 7200 seconds east of UTC, which is 08:09:10Z.
    const Case cases[] = {
        {"a fraction is dropped", at("2026-03-01T08:09:10.987Z"), Capture::blank, std::nullopt,
         R"({"build":"412","capture":"blank","checked":"2026-03-01T08:09:10Z","postEvents":false,"screenAccess":true,"signedOut":true})"},
        {"an offset becomes UTC", QDateTime(QDate(2026, 3, 1), QTime(10, 9, 10), QTimeZone(7200)), Capture::ok,
         std::nullopt,
         R"({"build":"412","capture":"ok","checked":"2026-03-01T08:09:10Z","postEvents":false,"screenAccess":true,"signedOut":true})"},
        {"a failure keeps its detail", at("2026-03-01T08:09:10Z"), Capture::failed, QStringLiteral("X11 8"),
         R"({"build":"412","capture":"failed","checked":"2026-03-01T08:09:10Z","detail":"X11 8","postEvents":false,"screenAccess":true,"signedOut":true})"},
        {"no display", at("2026-03-01T08:09:10Z"), Capture::noDisplay, std::nullopt,
         R"({"build":"412","capture":"noDisplay","checked":"2026-03-01T08:09:10Z","postEvents":false,"screenAccess":true,"signedOut":true})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Report r = sample();
        r.checked = c.checked;
        r.capture = c.capture;
        r.detail = c.detail;
        const QByteArray json = r.toJson();
        EXPECT_EQ(json, QByteArray(c.json));
        Report back = Report::fromJson(json);
        EXPECT_EQ(back.checked, at("2026-03-01T08:09:10Z"));
        // A fraction is lost in the JSON, so the original could never equal the decoded report.
        // Taking over the decoded time lets the comparison cover all the other fields.
        r.checked = back.checked;
        EXPECT_EQ(back, r);
    }
}

// A reader must tell an empty value from a missing one: an empty build is accepted, while a report
// without the build key is refused. Only detail may be left out.
TEST(LoginWindowReport, ReadersRefuseAnUnknownCaptureAndAMissingKeyButNotAMissingDetail)
{
    const QByteArray whole =
        R"({"build":"","capture":"denied","checked":"2026-03-01T08:09:10Z","postEvents":true,"screenAccess":false,"signedOut":false})";
    const Report read = Report::fromJson(whole);
    EXPECT_EQ(read.build, QString());
    EXPECT_EQ(read.capture, Capture::denied);
    EXPECT_FALSE(read.detail);
    EXPECT_FALSE(read.signedOut);

    // In turn: an unknown capture, no postEvents, no build, a date that is not one, a string in
    // place of a boolean, and an array in place of an object. Each must throw rather than fall
    // back to a default.
    const char* refused[] = {
        R"({"build":"","capture":"maybe","checked":"2026-03-01T08:09:10Z","postEvents":true,"screenAccess":false,"signedOut":false})",
        R"({"build":"","capture":"ok","checked":"2026-03-01T08:09:10Z","screenAccess":false,"signedOut":false})",
        R"({"capture":"ok","checked":"2026-03-01T08:09:10Z","postEvents":true,"screenAccess":false,"signedOut":false})",
        R"({"build":"","capture":"ok","checked":"yesterday","postEvents":true,"screenAccess":false,"signedOut":false})",
        R"({"build":"","capture":"ok","checked":"2026-03-01T08:09:10Z","postEvents":"yes","screenAccess":false,"signedOut":false})",
        R"(["not an object"])",
    };
    for (const char* json : refused) {
        SCOPED_TRACE(json);
        // The loop variable has the same name as the namespace, but a name before :: is never
        // looked up as a variable, so json::DecodeError still means the type.
        EXPECT_THROW(Report::fromJson(QByteArray(json)), json::DecodeError);
    }
}

// A missing file gives an empty string and no error, as does an empty folder path. Text after the
// first newline is ignored, and the newline is not part of the number.
TEST(LoginWindowReport, BuildNumberIsTheFirstLineOfTheBuildFileOrEmpty)
{
    TempFolder tree;
    EXPECT_EQ(LoginWindowHost::build(tree.path()), QString());
    tree.write(QStringLiteral("build"), "1207\nsomething else\n");
    EXPECT_EQ(LoginWindowHost::build(tree.path()), QStringLiteral("1207"));
    EXPECT_EQ(LoginWindowHost::build(QString()), QString());
}

// Red, green and blue count alike. A picture filled with (1, 1, 2) has the mean (1 + 1 + 2) / 3 =
// 4/3, just above the limit, and the result does not depend on the size or shape of the picture.
TEST(LoginWindowReport, BrightnessIsTheMeanChannelValueAndOneIsTheBlankLimit)
{
    const auto filled = [](QSize size, QRgb colour) {
        QImage image(size, QImage::Format_RGB32);
        image.fill(colour);
        return image;
    };
    EXPECT_DOUBLE_EQ(LoginWindowHost::brightness(filled(QSize(320, 200), qRgb(0, 0, 0))), 0.0);
    EXPECT_DOUBLE_EQ(LoginWindowHost::brightness(filled(QSize(320, 200), qRgb(1, 1, 1))), 1.0);
    // Just above the limit: no longer blank.
    EXPECT_NEAR(LoginWindowHost::brightness(filled(QSize(320, 200), qRgb(1, 1, 2))), 4.0 / 3.0, 1e-9);
    EXPECT_DOUBLE_EQ(LoginWindowHost::brightness(filled(QSize(7, 3), qRgb(255, 255, 255))), 255.0);
    // Drawn scaled into the whole square, not tiled: a white left half is half white.
    QImage half = filled(QSize(640, 400), qRgb(0, 0, 0));
    for (int y = 0; y < 400; ++y)
        for (int x = 0; x < 320; ++x)
            half.setPixel(x, y, qRgb(255, 255, 255));
    // Half of the pixels at 255 and half at 0 give 127.5. The tolerance leaves room for blending
    // along the edge when the picture is scaled.
    EXPECT_NEAR(LoginWindowHost::brightness(half), 127.5, 0.5);
    // A null image has no pixels to average and counts as black.
    EXPECT_DOUBLE_EQ(LoginWindowHost::brightness(QImage()), 0.0);
}

// Only a picture that was read is judged by its brightness; the other outcomes come with no image
// at all. The limit belongs to blank: a mean of exactly 1 is blank and 4/3 is ok.
TEST(LoginWindowReport, AReadOfTheScreenIsJudgedByItsBrightnessAndAnXErrorNamesItsCode)
{
    using Outcome = greeter::RootPicture::Outcome;
    const auto filled = [](QRgb colour) {
        QImage image(QSize(320, 200), QImage::Format_RGB32);
        image.fill(colour);
        return image;
    };
    struct Case {
        Outcome outcome;
        QImage image;
        // Zero means that no X error took place, and the detail is then left out. Code 8 becomes
        // "X11 8".
        int errorCode;
        LoginWindowHost::Probe probe;
    };
    const Case cases[] = {
        {Outcome::read, filled(qRgb(0, 0, 0)), 0, {Capture::blank, std::nullopt}},
        {Outcome::read, filled(qRgb(1, 1, 1)), 0, {Capture::blank, std::nullopt}},
        {Outcome::read, filled(qRgb(1, 1, 2)), 0, {Capture::ok, std::nullopt}},
        {Outcome::failed, QImage(), 8, {Capture::failed, QStringLiteral("X11 8")}},
        {Outcome::failed, QImage(), 0, {Capture::failed, std::nullopt}},
        {Outcome::noDisplay, QImage(), 0, {Capture::noDisplay, std::nullopt}},
    };
    for (const Case& c : cases) {
        greeter::RootPicture picture;
        picture.outcome = c.outcome;
        picture.image = c.image;
        picture.errorCode = c.errorCode;
        EXPECT_EQ(LoginWindowHost::judge(picture), c.probe);
    }
}

namespace {

QCoro::Task<LoginWindowHost::Probe> blankProbe()
{
    co_return LoginWindowHost::Probe(Capture::blank, std::nullopt);
}

// The loop on virtual time with a probe that answers at once; each cycle's
// facts are gathered at a recorded instant.
struct LoopFixture {
    // The loop is the last member and so is destroyed first, while the clock, the folder and the
    // lists it uses still exist. The services point back at this object, so it must not move.
    ManualClock clock;
    TempFolder folder;
    // Neither folder in this path exists, so the loop has to create them before its first report
    // can be written.
    QString to = folder.file(QStringLiteral("missing/folders/login-window.json"));
    std::vector<double> gathered;
    std::vector<int> exits;
    CancelSource cancel;
    std::optional<QCoro::Task<void>> loop;

    // The path is handed over here, so a test that wants another one must set it before this call.
    // The first report is made before start() returns.
    void start(std::optional<int> rounds)
    {
        LoginWindowHost::Services services;
        services.clock = &clock;
        services.build = QStringLiteral("77");
        services.capture = [] { return blankProbe(); };
        services.facts = [this] {
            // The manual clock starts at one hour, and taking that off makes the recorded times
            // count from the start of the loop. It is the clock that goes on through machine
            // sleep.
            gathered.push_back(toSeconds(clock.continuousNow() - std::chrono::hours(1)));
            LoginWindowHost::Facts facts;
            facts.signedOut = false;
            facts.postEvents = true;
            return facts;
        };
        // The fake only records the status and returns, unlike a real exit, so the loop has to
        // stop by itself afterwards.
        services.exit = [this](int status) { exits.push_back(status); };
        loop.emplace(LoginWindowHost::reportLoop(std::move(services), to, rounds, cancel.token()));
    }
};

} // namespace

TEST(LoginWindowReportLoop, ReportsAtStartThreeTimesFiveSecondsApartThenEveryFiveMinutes)
{
    LoopFixture f;
    f.start(std::nullopt);
    ASSERT_EQ(f.gathered, std::vector<double>{0.0});
    const Report first = Report::fromJson(TempFolder::read(f.to));
    EXPECT_EQ(first.build, QStringLiteral("77"));
    EXPECT_EQ(first.capture, Capture::blank);
    EXPECT_FALSE(first.signedOut);
    EXPECT_TRUE(first.postEvents);
    // Everyone may read the report, but only its owner may write it.
    EXPECT_EQ(TempFolder::mode(f.to) & 0777, 0644u);

    f.clock.advance(std::chrono::seconds(4));
    EXPECT_EQ(f.gathered.size(), 1u);
    // The waits count through machine sleep.
    f.clock.sleepMachine(std::chrono::seconds(1));
    f.clock.advance(std::chrono::seconds(10));
    EXPECT_EQ(f.gathered, (std::vector<double>{0, 5, 10, 15}));
    // After the fourth report the next one is 300 s later, not 5.
    f.clock.advance(std::chrono::seconds(299));
    EXPECT_EQ(f.gathered.size(), 4u);
    // The clock stands at 314 here. Going on to 615 passes two due times, 315 and 615, so a single
    // advance must produce both reports.
    f.clock.advance(std::chrono::seconds(301));
    EXPECT_EQ(f.gathered, (std::vector<double>{0, 5, 10, 15, 315, 615}));
    EXPECT_TRUE(f.exits.empty());

    // A cancelled wait ends the loop instead of writing back to back.
    f.cancel.cancel();
    // Ten more reports would have been due in this time. Cancelling also differs from running out
    // of rounds, because exit is not called.
    f.clock.advance(std::chrono::seconds(3000));
    EXPECT_EQ(f.gathered.size(), 6u);
    EXPECT_TRUE(f.exits.empty());
}

// Zero rounds still make one report, just as one round does. Five rounds cover both intervals and
// end at 315 seconds, so an advance of 2000 leaves ample time for a surplus report or a second
// exit to show.
TEST(LoginWindowReportLoop, RoundsBoundTheReportsAndThenExitWithStatusZero)
{
    struct Case {
        int rounds;
        std::vector<double> gathered;
    };
    const Case cases[] = {{0, {0}}, {1, {0}}, {2, {0, 5}}, {5, {0, 5, 10, 15, 315}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rounds);
        LoopFixture f;
        f.start(c.rounds);
        f.clock.advance(std::chrono::seconds(2000));
        EXPECT_EQ(f.gathered, c.gathered);
        EXPECT_EQ(f.exits, std::vector<int>{0});
        EXPECT_TRUE(QFile::exists(f.to));
    }
}

// The facts are gathered at both instants although the first write fails, so a failed write
// neither ends the loop nor changes its rhythm.
TEST(LoginWindowReportLoop, AWriteThatCannotBeMadeIsIgnoredAndTheNextCycleWritesAgain)
{
    LoopFixture f;
    // A file where the report's folder should be.
    f.folder.write(QStringLiteral("blocked"), "x");
    f.to = f.folder.file(QStringLiteral("blocked/login-window.json"));
    f.start(std::nullopt);
    EXPECT_EQ(f.gathered.size(), 1u);
    // With the file out of the way, the next cycle can create a folder of that name and write the
    // report into it.
    QFile::remove(f.folder.file(QStringLiteral("blocked")));
    f.clock.advance(std::chrono::seconds(5));
    EXPECT_EQ(f.gathered.size(), 2u);
    EXPECT_EQ(Report::fromJson(TempFolder::read(f.to)).build, QStringLiteral("77"));
}
