/*
 * Exercises cloud settings sync at two levels: single steps (compare, download, upload, remove)
 * run directly, then the same steps started from the settings section. Both mostly use one
 * in-memory store, which the tests rewrite, fail, tamper with or hold open to play another device,
 * a bad answer or a slow one. A step returns a review of the device's and the cloud's copies, and
 * that review goes into the next step as what the user has seen. The agreed revision is kept in
 * the defaults, so it carries over from step to step.
 */
#include "account/QuenvarlinID.h"
#include "account/tests/FakeAccountService.h"
#include "account/tests/FakeCloudService.h"
#include "platform/Json.h"
#include "platform/OneShot.h"
#include "platform/UserDefaults.h"
#include "testsupport/FakeSecretStore.h"
#include "testsupport/FakeWebAuthentication.h"
#include "testsupport/ManualClock.h"
#include "voice/CloudSettingsSection.h"
#include "voice/VoicePreferences.h"

#include <gtest/gtest.h>

using namespace molvik;
using namespace molvik::test;
using Action = CloudSettingsSync::Action;
using Review = CloudSettingsSync::Review;
using Failure = QuenvarlinSettings::Failure;
using Kind = QuenvarlinSettings::Failure::Kind;
using Snapshot = QuenvarlinSettings::Snapshot;
using Style = CloudVoiceSettings::Style;
using Section = CloudSettingsSection;

namespace {

// Serves twice: as the defaults entry holding the agreed revision, and as the key a review carries
// to show which account's settings it belongs to.
const QString kKey = QStringLiteral("quenvarlin.settings.vennaro.user-1");

// The settings store in memory: a save must name the stored revision.
struct FakeStore final : CloudSettingsStore {
    Snapshot held;
    std::optional<Failure> readFailure;
    std::optional<Failure> saveFailure;
    std::function<void()> onCall; // another device or the user, while the call is out
    std::function<void(Snapshot&)> tamper; // edits a save's answer
    std::optional<OneShot<bool>> gate; // while set, calls wait for it to open
    int reads = 0;
    int saves = 0;

    // The count goes up before the wait, so a test can see that a read has begun while the gate
    // still holds it. The cancel token is ignored; a held call waits for the gate alone.
    QCoro::Task<Snapshot> read(CancelToken) override
    {
        ++reads;
        co_await pause();
        if (readFailure)
            throw *readFailure;
        // A copy: co_return would move from the member.
        Snapshot answer = held;
        co_return answer;
    }
    // Refused saves are counted too. An empty payload is a deletion, and it raises the revision
    // like any other write.
    QCoro::Task<Snapshot> save(std::optional<QByteArray> payload, qint64 replacing, CancelToken) override
    {
        ++saves;
        co_await pause();
        if (saveFailure)
            throw *saveFailure;
        if (replacing != held.revision)
            throw Failure(Kind::Conflict);
        held = {held.revision + 1, payload};
        Snapshot answer = held;
        // Edits just the answer; the stored snapshot stays as it was saved.
        if (tamper)
            tamper(answer);
        co_return answer;
    }
    QCoro::Task<> pause()
    {
        // Emptied before it is called, so the hook runs for one call and not for later ones.
        if (onCall)
            std::exchange(onCall, {})();
        if (gate) {
            // A local copy, because a test may reset the gate while this call is still waiting on
            // it.
            const OneShot<bool> g = *gate;
            co_await g.wait();
        }
    }
};

// Gives the text shown when a step that should succeed fails: the number of the failure's kind, or
// the exception's own message.
std::string describe(const std::exception_ptr& error)
{
    if (!error)
        return {};
    try {
        std::rethrow_exception(error);
    } catch (const Failure& f) {
        return "settings failure " + std::to_string(int(f.kind()));
    } catch (const std::exception& e) {
        return e.what();
    }
}

CloudVoiceSettings settings(Style style, bool whisper, bool cleanup)
{
    return {style, whisper, cleanup};
}

// A signed-in account, its voice preferences and the fake store. The identity and the preferences
// are declared after the objects they are built on, so they are destroyed before them.
struct CloudSettingsTest : ::testing::Test {
    ManualClock clock;
    FakeSecretStore secrets;
    FakeWebAuthentication web;
    FakeAccountService account;
    MemoryDefaults defaults;
    std::unique_ptr<QuenvarlinID> id;
    std::unique_ptr<VoicePreferences> prefs;
    std::shared_ptr<FakeStore> store = std::make_shared<FakeStore>();
    // Looked up each time a step asks whether its session still holds, so a test can flip it while
    // a call is out.
    bool stillCurrent = true;

    void SetUp() override
    {
        ASSERT_TRUE(account.listen());
        id = std::make_unique<QuenvarlinID>(QuenvarlinApp::vennaro(account.service()), clock, secrets, web);
        // The token has to be in the secret store before the refresh, which is what brings the
        // account up.
        secrets.put(SessionKey(id->app(), secrets).query(), account.issueToken().toUtf8());
        runToEnd(id->refresh());
        ASSERT_TRUE(id->account());
        prefs = std::make_unique<VoicePreferences>(defaults);
        // Follows the account before the style is set: stored settings have names ending in the
        // account, such as voiceStyle.user-1.
        prefs->follow(*id);
        prefs->setStyle(QStringLiteral("casual"));
    }

    CloudSettingsSync sync() { return {kKey, prefs.get(), &defaults}; }
    // Builds a new sync for each step, so one step can affect the next only through the defaults,
    // the preferences, the store and the review passed in.
    auto step(Action action, std::optional<Review> review = std::nullopt)
    {
        const std::function<bool()> current = [this] { return stillCurrent; };
        return run(CloudSettingsSync::run(sync(), action, std::move(review), store, current));
    }
    // For steps expected to succeed. A failure is reported with its cause, and an empty review
    // lets the test run on.
    Review reviewOf(Action action, std::optional<Review> review = std::nullopt)
    {
        auto out = step(action, std::move(review));
        EXPECT_TRUE(out.value) << describe(out.error);
        return out.value.value_or(Review{});
    }
    std::optional<qint64> agreed() const { return defaults.integer(kKey); }
    CloudVoiceSettings device() const { return CloudVoiceSettings::of(*prefs); }
};

} // namespace

TEST(CloudVoiceSettingsTest, PayloadFormAndSummary)
{
    const CloudVoiceSettings casual = settings(Style::casual, false, true);
    EXPECT_EQ(casual.summary(), QStringLiteral("Casual · Whisper off · Cleanup on"));
    EXPECT_EQ(settings(Style::automatic, true, false).summary(), QStringLiteral("Automatic · Whisper on · Cleanup off"));
    // Stored payloads are compared byte for byte further down, so the encoding has to be compact
    // and repeatable.
    EXPECT_FALSE(casual.encoded().contains(' '));
    EXPECT_EQ(CloudVoiceSettings::decode(casual.encoded()), casual);

    struct Row {
        const char* json;
        bool decodes;
    };
    // The first row shows that an unknown member is passed over. The others are each refused for
    // one reason: another version, an unknown style, a missing member, a number for a boolean, a
    // string for the version, or an array instead of an object.
    const Row rows[] = {
        {R"({"version":1,"style":"code","whisper":true,"cleanup":false,"extra":[1]})", true},
        {R"({"version":2,"style":"code","whisper":true,"cleanup":false})", false},
        {R"({"version":1,"style":"loud","whisper":true,"cleanup":false})", false},
        {R"({"version":1,"style":"code","whisper":true})", false},
        {R"({"version":1,"style":"code","whisper":1,"cleanup":false})", false},
        {R"({"version":"1","style":"code","whisper":true,"cleanup":false})", false},
        {R"(["version"])", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.json);
        if (row.decodes)
            EXPECT_EQ(CloudVoiceSettings::decode(row.json), settings(Style::code, true, false));
        else
            EXPECT_THROW(CloudVoiceSettings::decode(row.json), json::DecodeError);
    }
}

TEST_F(CloudSettingsTest, CompareReportsBothCopiesAndRecordsOnlyAgreement)
{
    // Never held a copy.
    Review first = reviewOf(Action::compare);
    // A store that has held nothing reads as revision 0 without a copy. That counts as agreement
    // as well, so 0 is recorded where there was no entry before.
    EXPECT_EQ(first, (Review{kKey, 0, device(), std::nullopt, false}));
    EXPECT_EQ(agreed(), 0);

    // A different copy: shown, nothing stored or applied.
    store->held = {4, settings(Style::formal, true, true).encoded()};
    Review differ = reviewOf(Action::compare, first);
    EXPECT_EQ(differ.cloud, settings(Style::formal, true, true));
    EXPECT_EQ(differ.local, settings(Style::casual, false, true));
    // Stays false although the store went from revision 0 to 4 since the review passed in: a
    // compare has nothing to hold back, it simply shows the newer state.
    EXPECT_FALSE(differ.changed);
    EXPECT_EQ(agreed(), 0);
    EXPECT_EQ(prefs->style(), QStringLiteral("casual"));

    // The same copy: its revision is the agreed one.
    store->held = {5, device().encoded()};
    // Equal settings are enough for agreement; no upload or download is needed to record revision
    // 5.
    EXPECT_EQ(reviewOf(Action::compare, differ).revision, 5);
    EXPECT_EQ(agreed(), 5);
}

TEST_F(CloudSettingsTest, DownloadAppliesOnlyTheReviewedCopy)
{
    const CloudVoiceSettings cloud = settings(Style::code, true, false);
    store->held = {3, cloud.encoded()};
    const Review seen = reviewOf(Action::compare);

    // The user changed a setting since the comparison.
    prefs->setWhisper(true);
    // The review was made with whisper off and the device now has it on. Applying the cloud copy
    // would overwrite a choice the user made after looking, so the step returns a new review
    // instead.
    Review r = reviewOf(Action::download, seen);
    EXPECT_TRUE(r.changed);
    EXPECT_EQ(prefs->style(), QStringLiteral("casual"));
    // Puts the device back to what the review saw, so the next refusal can come from the revision
    // alone.
    prefs->setWhisper(false);

    // Another device saved meanwhile.
    store->held = {4, cloud.encoded()};
    // The settings are the same as before, but the revision is 4 and the review says 3. That
    // difference is enough to refuse.
    r = reviewOf(Action::download, seen);
    EXPECT_TRUE(r.changed);
    EXPECT_EQ(prefs->style(), QStringLiteral("casual"));

    // The reviewed copy at the reviewed revision.
    r = reviewOf(Action::download, r);
    // The refused step's own review, taken at revision 4, was passed back in; a refusal therefore
    // costs the user one more confirmation and not a new comparison.
    EXPECT_FALSE(r.changed);
    EXPECT_EQ(r.local, cloud);
    EXPECT_EQ(prefs->style(), QStringLiteral("code"));
    EXPECT_TRUE(prefs->whisper());
    EXPECT_FALSE(prefs->cleanup());
    // Downloaded values must reach the account's own stored entries, not just the preferences in
    // memory.
    EXPECT_EQ(defaults.string(QStringLiteral("voiceStyle.user-1")), QStringLiteral("code"));
    EXPECT_EQ(defaults.boolean(QStringLiteral("voiceWhisper.user-1")), true);
    EXPECT_EQ(agreed(), 4);
    EXPECT_EQ(store->saves, 0);
}

TEST_F(CloudSettingsTest, UploadWritesOnlyOverTheReviewedRevision)
{
    const Review empty = reviewOf(Action::compare);

    // A setting changed since the review: read again, no write.
    prefs->setCleanup(false);
    // The device is checked against the review before the store is asked to write, hence no save
    // is counted.
    Review r = reviewOf(Action::upload, empty);
    EXPECT_TRUE(r.changed);
    EXPECT_EQ(store->saves, 0);

    // Someone else wrote first: the store refuses, the copy is read again.
    store->held = {2, settings(Style::formal, false, false).encoded()};
    // The device now matches the review, so the save does go out, naming revision 0 while the
    // store is at 2. The conflict is turned into a new review and not into a failure.
    r = reviewOf(Action::upload, r);
    EXPECT_TRUE(r.changed);
    EXPECT_EQ(r.revision, 2);
    EXPECT_EQ(r.cloud, settings(Style::formal, false, false));
    // This one is the refused attempt.
    EXPECT_EQ(store->saves, 1);
    // The other device's formal style is shown in the review but not applied here.
    EXPECT_EQ(prefs->style(), QStringLiteral("casual"));

    // With revision 2 reviewed, the save names 2 and the store moves to 3.
    r = reviewOf(Action::upload, r);
    EXPECT_FALSE(r.changed);
    EXPECT_EQ(r.revision, 3);
    EXPECT_EQ(r.cloud, device());
    EXPECT_EQ(store->held.payload, device().encoded());
    EXPECT_EQ(agreed(), 3);
}

TEST_F(CloudSettingsTest, DeleteLeavesARevisionWithoutACopy)
{
    store->held = {6, device().encoded()};
    const Review seen = reviewOf(Action::compare);
    const Review r = reviewOf(Action::remove, seen);
    // Removal writes an empty payload over revision 6, giving 7. The number does not fall back to
    // 0, so a deleted copy can be told from one that was never made.
    EXPECT_EQ(store->held, (Snapshot{7, std::nullopt}));
    EXPECT_EQ(r, (Review{kKey, 7, device(), std::nullopt, false}));
    EXPECT_EQ(agreed(), 7);
}

// Table of steps that must end in a failure of a given kind and leave no agreed revision behind.
// Two rows lose the session, one before the step starts and one while its read is out.
TEST_F(CloudSettingsTest, RefusedAnswersAndSessionsFail)
{
    struct Row {
        const char* name;
        std::function<void(CloudSettingsTest&)> arrange;
        Action action;
        bool withReview;
        Kind kind;
    };
    const Row rows[] = {
        {"signed out", [](CloudSettingsTest& t) { t.stillCurrent = false; }, Action::compare, false,
         Kind::SessionChanged},
        {"signed out while the read is out",
         [](CloudSettingsTest& t) { t.store->onCall = [&t] { t.stillCurrent = false; }; }, Action::compare, false,
         Kind::SessionChanged},
        {"review of another key", [](CloudSettingsTest&) {}, Action::compare, true, Kind::SessionChanged},
        {"payload at revision 0", [](CloudSettingsTest& t) { t.store->held = {0, QByteArray("{}")}; },
         Action::compare, false, Kind::InvalidResponse},
        {"unknown device style", [](CloudSettingsTest& t) { t.prefs->setStyle(QStringLiteral("loud")); },
         Action::compare, false, Kind::InvalidResponse},
        {"a write answered with other bytes",
         [](CloudSettingsTest& t) { t.store->tamper = [](Snapshot& s) { s.payload = QByteArray("{}"); }; },
         Action::remove, true, Kind::InvalidResponse},
        {"conflict on read", [](CloudSettingsTest& t) { t.store->readFailure = Failure(Kind::Conflict); },
         Action::compare, false, Kind::Conflict},
        {"http on save", [](CloudSettingsTest& t) { t.store->saveFailure = Failure::http(500); }, Action::upload,
         true, Kind::Http},
    };
    // Rows share the fixture, so store, session flag, style and agreed revision are put back
    // first. Without that, the unknown style or a lost session would fail the rows after it.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        *store = FakeStore{};
        stillCurrent = true;
        prefs->setStyle(QStringLiteral("casual"));
        defaults.remove(kKey);
        row.arrange(*this);
        std::optional<Review> review;
        // Among the rows that pass a review, the one expecting a changed session gets a foreign
        // key. The rest get a review that matches the empty store and the device, so that the step
        // reaches its save.
        if (row.withReview)
            review = Review{row.kind == Kind::SessionChanged ? QStringLiteral("other") : kKey, 0, device(),
                            std::nullopt, false};
        const auto out = step(row.action, review);
        const auto failure = out.failure<Failure>();
        ASSERT_TRUE(failure);
        EXPECT_EQ(failure->kind(), row.kind);
        // The entry was removed above, so finding one here would mean that a failed step had
        // recorded agreement.
        EXPECT_FALSE(agreed());
        // A device style outside the six fails before the store is asked.
        if (prefs->style() == QLatin1String("loud")) {
            EXPECT_EQ(store->reads + store->saves, 0);
        }
    }
}

TEST_F(CloudSettingsTest, AStoreOlderThanTheAgreedRevisionIsRefusedOnceNotForever)
{
    store->held = {9, device().encoded()};
    reviewOf(Action::compare);
    ASSERT_EQ(agreed(), 9);

    // Restored from an older copy: refused, then shown for review.
    store->held = {4, settings(Style::formal, false, false).encoded()};
    // Revision 4 lies below the agreed 9, so the answer is refused even though the copy itself is
    // well formed.
    const auto refused = step(Action::compare);
    ASSERT_TRUE(refused.failure<Failure>());
    EXPECT_EQ(refused.failure<Failure>()->kind(), Kind::InvalidResponse);
    // The store has not changed, yet the same read now passes. The refusal gives up the agreed 9;
    // otherwise a restored store would lock the user out for good.
    const Review after = reviewOf(Action::compare);
    EXPECT_EQ(after.revision, 4);
    EXPECT_EQ(after.cloud, settings(Style::formal, false, false));
    EXPECT_EQ(prefs->style(), QStringLiteral("casual"));

    // Emptied by a reset: accepted at once, and an upload starts it again.
    reviewOf(Action::upload, reviewOf(Action::compare));
    // The compare saw revision 4 and the upload over it made 5.
    ASSERT_EQ(agreed(), 5);
    store->held = {0, std::nullopt};
    const Review reset = reviewOf(Action::compare);
    // Revision 0 is below the agreed 5 too, but with no copy it is taken as a fresh start, and the
    // agreed revision goes down to 0.
    EXPECT_EQ(reset, (Review{kKey, 0, device(), std::nullopt, false}));
    EXPECT_EQ(agreed(), 0);
    EXPECT_EQ(reviewOf(Action::upload, reset).revision, 1);
}

namespace {

// Adds the section on top of the signed-in fixture. Its store maker hands out the shared fake and
// counts the requests, so tests can both steer the store and see when one was first wanted.
struct CloudSettingsSectionTest : CloudSettingsTest {
    std::unique_ptr<Section> section;
    int storesMade = 0;

    void SetUp() override
    {
        CloudSettingsTest::SetUp();
        section = std::make_unique<Section>(*id, *prefs, defaults);
        section->setStoreMaker([this] {
            ++storesMade;
            return std::static_pointer_cast<CloudSettingsStore>(store);
        });
    }
    // Runs the event loop until the section's step is over. A timeout ends this helper alone; the
    // calling test goes on to its own checks.
    void finish()
    {
        ASSERT_TRUE(pumpUntil([&] { return !section->running(); }));
    }
};

} // namespace

TEST_F(CloudSettingsSectionTest, NothingIsReadUntilTheUserCompares)
{
    EXPECT_EQ(section->content(), Section::Content::controls);
    EXPECT_EQ(section->owner(), QStringLiteral("user-1"));
    EXPECT_EQ(section->compareLabel(), Section::kCompare);
    EXPECT_EQ(section->offer(), Section::Offer::none);
    // Showing the section does not so much as create a store; that waits for the first compare.
    EXPECT_EQ(storesMade, 0);

    section->start(Action::compare);
    finish();
    EXPECT_EQ(store->reads, 1);
    // An empty store at revision 0 leaves one useful move, saving the device's settings.
    EXPECT_EQ(section->offer(), Section::Offer::save);
    EXPECT_EQ(section->compareLabel(), Section::kCheckAgain);

    section->start(Action::upload);
    finish();
    EXPECT_EQ(section->offer(), Section::Offer::match);

    // Deleting asks first.
    section->askRemoval();
    EXPECT_TRUE(section->confirmingRemoval());
    // Still the single save from the upload, so asking for confirmation wrote nothing.
    EXPECT_EQ(store->saves, 1);
    section->confirmRemoval();
    finish();
    EXPECT_EQ(store->held, (Snapshot{2, std::nullopt}));
    // There is no copy, as at the start, but the revision is 2 instead of 0, and the offer differs
    // for it.
    EXPECT_EQ(section->offer(), Section::Offer::recreate);

    store->held = {3, settings(Style::code, false, false).encoded()};
    section->start(Action::compare);
    finish();
    // Two differing copies leave the direction to the user.
    EXPECT_EQ(section->offer(), Section::Offer::choose);
}

TEST_F(CloudSettingsSectionTest, CancelEndsTheStepAtOnceAndSilently)
{
    // Holds the read open so that the step is still running when it is cancelled.
    store->gate.emplace();
    section->start(Action::compare);
    EXPECT_TRUE(section->running());
    section->start(Action::upload); // one step at a time
    // Checked without running the event loop: the compare reached the store inside start(), and
    // the second start() was dropped.
    EXPECT_EQ(store->reads, 1);
    section->cancel();
    EXPECT_FALSE(section->running());

    // The late answer lands nowhere, and a new step is not blocked.
    OneShot<bool> late = *store->gate;
    // The copy above is what can still release the first read. Clearing the gate lets the next
    // step's read through without a wait.
    store->gate.reset();
    section->start(Action::compare);
    finish();
    // Released after the new step has finished, when a stale answer could do the most harm by
    // replacing its result.
    late.settle(true);
    QCoreApplication::processEvents();
    // One read for the cancelled compare and one for the new one; the dropped upload added none.
    EXPECT_EQ(store->reads, 2);
    EXPECT_FALSE(section->error());
    ASSERT_TRUE(section->review());
    EXPECT_EQ(section->review()->revision, 0);
}

// Maps each kind of failed read to the sentence the user sees. Several kinds share one, and an
// undecodable payload reads the same as an invalid answer.
TEST_F(CloudSettingsSectionTest, FailuresBecomeTheirSentences)
{
    struct Row {
        const char* name;
        std::optional<Failure> failure;
        bool undecodable;
        QString sentence;
    };
    const Row rows[] = {
        {"401", Failure::http(401), false, Section::kAccessError},
        {"403", Failure::http(403), false, Section::kAccessError},
        {"conflict", Failure(Kind::Conflict), false, Section::kConflictError},
        {"invalid", Failure(Kind::InvalidResponse), false, Section::kFormatError},
        {"not settings", std::nullopt, true, Section::kFormatError},
        {"500", Failure::http(500), false, Section::kUnavailableError},
        {"too large", Failure(Kind::TooLarge), false, Section::kUnavailableError},
        {"session changed, same account", Failure(Kind::SessionChanged), false, Section::kUnavailableError},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        *store = FakeStore{};
        store->readFailure = row.failure;
        // The read itself succeeds here; the failure comes from decoding a version that is not
        // accepted.
        if (row.undecodable)
            store->held = {1, QByteArray("{\"version\":2}")};
        // Taken anew for each row, since the account service keeps counting across them.
        const int refreshes = account.count(QStringLiteral("account"));
        section->start(Action::compare);
        finish();
        EXPECT_EQ(section->error(), row.sentence);
        EXPECT_FALSE(section->review());
        // A failed compare leaves no review, so the button keeps its first label and does not
        // offer to check again.
        EXPECT_EQ(section->compareLabel(), Section::kCompare);
        const bool access = row.sentence == Section::kAccessError;
        // A refused access also asks the account service once whether the session still stands;
        // the other failures must not cause that request.
        EXPECT_EQ(account.count(QStringLiteral("account")) - refreshes, access ? 1 : 0);
    }
}

TEST_F(CloudSettingsSectionTest, AnotherAccountStartsTheSectionOver)
{
    section->start(Action::compare);
    finish();
    ASSERT_TRUE(section->review());

    // Keeps the second compare waiting in its read while the account changes beneath it.
    store->gate.emplace();
    section->start(Action::compare);
    account.subject = QStringLiteral("user-2");
    runToEnd(id->refresh());
    EXPECT_EQ(section->owner(), QStringLiteral("user-2"));
    // The change of owner stops the step by itself, without a call to cancel().
    EXPECT_FALSE(section->running());
    store->gate->settle(true);
    QCoreApplication::processEvents();
    // The answer let through just now was requested for user-1 and must not show up under user-2,
    // neither as a review nor as an error.
    EXPECT_FALSE(section->review());
    EXPECT_FALSE(section->error());

    runToEnd(id->signOut());
    EXPECT_EQ(section->content(), Section::Content::signedOut);
    section->start(Action::compare);
    // Without an account, starting a step does nothing.
    EXPECT_FALSE(section->running());
}

TEST_F(CloudSettingsSectionTest, LeavingCancelsAndForgets)
{
    section->start(Action::compare);
    finish();
    store->gate.emplace();
    section->start(Action::compare);
    // Leaves with one review already shown and another step held in its read, so both the kept
    // result and the pending one have to go.
    section->leave();
    EXPECT_FALSE(section->running());
    EXPECT_FALSE(section->review());
    store->gate->settle(true);
    QCoreApplication::processEvents();
    // Looked at again after the held read is released, because a late answer could bring the
    // review back.
    EXPECT_FALSE(section->review());
}

// Swaps the in-memory store for the real settings client talking to a local fake service, to show
// that requests, revisions and failures survive the trip through it.
TEST_F(CloudSettingsSectionTest, TheAccountsSettingsClientCarriesTheSteps)
{
    FakeCloudService cloud;
    ASSERT_TRUE(cloud.listen());
    section->setStoreMaker([&] {
        return std::make_shared<QuenvarlinSettingsStore>(QuenvarlinSettings(
            CloudTransport::make(clock, true), cloud.syncUrl(), FakeCloudService::kToken, id->sessionCheck()));
    });
    section->start(Action::compare);
    finish();
    section->start(Action::upload);
    finish();
    EXPECT_EQ(section->offer(), Section::Offer::match);
    EXPECT_EQ(cloud.revision, 1);
    // The service must receive exactly the encoded bytes, as the first revision.
    EXPECT_EQ(cloud.document, device().encoded());

    cloud.status = 401;
    const int refreshes = account.count(QStringLiteral("account"));
    section->start(Action::compare);
    finish();
    EXPECT_EQ(section->error(), Section::kAccessError);
    // A status from the service has to lead to the same sentence and the same single account
    // request as a failure thrown by the in-memory store.
    EXPECT_EQ(account.count(QStringLiteral("account")) - refreshes, 1);
}
