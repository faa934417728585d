/*
 * Runs a Dictation and a DictationPanel together, from the press of the hold key to the outcome on
 * screen. The controller calls its hud callback, which passes the request to the panel's update(),
 * and the tests read the result from the plate. Delays and animations move only with the manual
 * clock, but the transcript arrives through the real event loop, so a take is ended first and the
 * loop then pumped until the controller is idle.
 */
#include "platform/UserDefaults.h"
#include "testsupport/EventLoop.h"
#include "testsupport/FakeAudio.h"
#include "testsupport/FakeHoldKey.h"
#include "testsupport/ManualClock.h"
#include "testsupport/TempFolder.h"
#include "voice/Dictation.h"
#include "voice/DictationIndicator.h"
#include "voice/DictationPanel.h"
#include "voice/LocalWhisper.h"
#include "voice/VoicePreferences.h"

#include <QCoreApplication>
#include <QFile>
#include <QPushButton>
#include <QTest>
#include <QWidget>
#include <QWindow>

#include <gtest/gtest.h>

using namespace molvik;
using namespace std::chrono_literals;
using molvik::test::pumpUntil;

namespace {

// A field of another application that takes every paste.
class Field final : public DictationTarget {
public:
    bool hasField() const override { return true; }
    bool secure() const override { return false; }
    // Fields are the same only if they are the same object, so the fixture has to hand out one
    // shared Field.
    bool sameField(const DictationTarget& other) const override { return &other == this; }
    std::optional<InsertionPoint> point() const override { return InsertionPoint{FieldRange{0, 0}, 0}; }
    std::optional<QString> selection() const override { return std::nullopt; }
    std::optional<QString> slice(qint64, qint64) const override { return QString(); }
    QString nearby() const override { return {}; }
    QString name() const override { return QStringLiteral("Editor org.example.Editor"); }
    QString appName() const override { return QStringLiteral("Editor"); }
    // Awaits nothing, so the insertion is reported as done without the task ever suspending.
    QCoro::Task<InsertionOutcome> insert(QString, std::optional<FieldRange>, std::optional<QString>,
                                         CancelToken) override
    {
        co_return InsertionOutcome::inserted;
    }
};

// The panel over a controller whose takes run the stand-in speech helper.
struct PanelTakeFixture : ::testing::Test {
    // The clock, settings and fakes are declared before voice and panel, which are built on them,
    // and so outlive both.
    test::ManualClock clock;
    MemoryDefaults defaults;
    VoicePreferences preferences{defaults};
    test::FakeAudioInput input;
    test::FakeHoldKeyMonitor keys;
    test::TempFolder temp;
    std::vector<QString> copied;
    std::vector<bool> told;
    std::unique_ptr<Dictation> voice;
    std::unique_ptr<DictationPanel> panel;

    void SetUp() override
    {
        defaults.setBool("fnEnabled", true);
        preferences.setLanguage("en-US");
        // With cleanup off, the copied text can be compared word for word with what the speech
        // helper is told to output.
        preferences.setCleanup(false);
        preferences.setPreferWhisper(true);
        const QString model = temp.path() + "/model.bin";
        QFile file(model);
        file.open(QIODevice::WriteOnly);
        file.write("weights");
        file.close();
        // The places are static and so shared by the whole process, which is why TearDown() sets
        // them back. The callback accepts whatever path it is given, so a file of seven bytes can
        // serve as the model.
        LocalWhisper::setPlaces({MOLVIK_SPEECH_STUB, model, [](const QString&) { return true; }});
        qputenv("MOLVIK_STUB", "echo");
        qputenv("MOLVIK_STUB_OUTPUT", "hello there");

        voice = std::make_unique<Dictation>(
            defaults, nullptr,
            [this](const QString& text) {
                copied.push_back(text);
                return true;
            },
            [] { return false; }, [this] { return keys.held() || keys.modifiers().any(); }, &preferences,
            DictationDevices{&clock, &input, nullptr, &keys});
        auto field = std::make_shared<Field>();
        // Capturing the shared pointer keeps the field alive and returns the same object at every
        // call.
        voice->currentDestination = [field] { return field; };
        panel = std::make_unique<DictationPanel>(*voice, clock, [this](bool v) { told.push_back(v); });
        // Connected only once the panel exists, because the callback dereferences it, and before
        // installMonitors(), so that no key press arrives without a panel to show it.
        voice->hud = [this](bool show) { panel->update(show); };
        voice->installMonitors();
    }
    void TearDown() override
    {
        // The panel was built on a reference to the controller, so it has to go first.
        panel.reset();
        voice.reset();
        LocalWhisper::setPlaces({});
    }
    // Ask for the plate again after anything that may update the panel: an update puts a new plate
    // in place of the old one, and hiding leaves none.
    DictationIndicator* plate() const { return panel->indicator(); }
    bool visible() const { return panel->panel()->isVisible(); }
};

} // namespace

TEST_F(PanelTakeFixture, ShowsTheTakeThenOffersToCopyWhatTheLimitKept)
{
    // The panel waits out a shortcut's second key, then shows the take.
    keys.press();
    clock.advance(Dictation::kChordGrace - 1ms);
    EXPECT_FALSE(visible());
    clock.advance(1ms);
    ASSERT_TRUE(visible());
    ASSERT_EQ(voice->phase(), Dictation::Phase::listening);
    EXPECT_EQ(told, std::vector<bool>{true});
    EXPECT_EQ(plate()->headerText(), "→ Editor 0:00");
    EXPECT_EQ(plate()->secondRowText(), "Release to finish · 30 min max");
    // The mark hops once as listening starts.
    clock.advance(60ms);
    // By now 60 ms of the hop have passed, half of its rise; after another 400 ms it is over, as
    // it lasts 320 ms.
    EXPECT_GT(plate()->liftValue(), 0.3);
    clock.advance(400ms);
    EXPECT_EQ(plate()->liftValue(), 0);

    input.feed(test::sine(220, 0.3, 0.5, 48000), toSeconds(clock.now()));
    // The elapsed seconds are passed in directly, so the take reaches its last minute and then its
    // limit without moving the clock by half an hour.
    voice->checkCapture(DictationClock::kWarningSeconds, true, 0);
    EXPECT_EQ(plate()->headerText(), "Stopping in 1:00");
    voice->checkCapture(DictationClock::kLimitSeconds, true, 0);
    EXPECT_EQ(voice->phase(), Dictation::Phase::finishing);
    EXPECT_EQ(plate()->secondRowText(), "Finishing transcript…");
    // Advancing the clock would not bring the transcript; the event loop has to run for it.
    ASSERT_TRUE(pumpUntil([&] { return voice->phase() == Dictation::Phase::idle; }));

    // The outcome with Copy: the panel takes clicks and stays 3 s.
    ASSERT_TRUE(visible());
    ASSERT_TRUE(plate()->inputs().result);
    EXPECT_EQ(*plate()->inputs().result, voice->fnFeedback());
    EXPECT_FALSE(plate()->copyButton()->isHidden());
    EXPECT_TRUE(panel->interactive());
    EXPECT_FALSE(panel->panel()->windowHandle()->flags().testFlag(Qt::WindowTransparentForInput));
    // Past the 2 s a plain message gets, but short of the 3 s of an offer to copy.
    clock.advance(2500ms);
    EXPECT_FALSE(plate()->inputs().retract);

    QTest::mouseClick(plate()->copyButton(), Qt::LeftButton);
    EXPECT_EQ(copied, std::vector<QString>{"hello there"});
    ASSERT_TRUE(visible());
    EXPECT_EQ(*plate()->inputs().result, voice->fnFeedback());
    // Whether the offer is still open after the click decides how long the plate stays, so it is
    // read before the clock moves. After that delay the plate takes another 200 ms to retract.
    const bool stillOffered = voice->fnOffersCopy();
    clock.advance(stillOffered ? 3s : 2s);
    EXPECT_FALSE(panel->interactive());
    clock.advance(200ms);
    EXPECT_FALSE(visible());
    EXPECT_EQ(told, (std::vector<bool>{true, false}));
}

TEST_F(PanelTakeFixture, ChangesUnderTheCopyOfferCloseItInsteadOfCopying)
{
    keys.press();
    input.feed(test::sine(220, 0.3, 0.5, 48000), toSeconds(clock.now()));
    voice->checkCapture(DictationClock::kLimitSeconds, true, 0);
    ASSERT_TRUE(pumpUntil([&] { return voice->phase() == Dictation::Phase::idle; }));
    ASSERT_TRUE(panel->interactive());
    keys.lift();

    // Another message takes the offer away: the plate closes once the
    // change has settled.
    voice->showFnPermissionHint();
    ASSERT_TRUE(visible());
    EXPECT_FALSE(panel->interactive());
    QPointer<DictationIndicator> shown = plate();
    // Lets the queued close run, which must leave the newer plate alone.
    QCoreApplication::processEvents();
    EXPECT_EQ(plate(), shown.data()); // the newer plate is not the one the close was for
    EXPECT_TRUE(copied.empty());

    // A new take replaces an offer still on screen with the live view.
    keys.press();
    input.feed(test::sine(220, 0.3, 0.5, 48000), toSeconds(clock.now()));
    voice->checkCapture(DictationClock::kLimitSeconds, true, 0);
    ASSERT_TRUE(pumpUntil([&] { return voice->phase() == Dictation::Phase::idle; }));
    ASSERT_TRUE(panel->interactive());
    QPointer<QPushButton> copy = plate()->copyButton();
    keys.lift();
    keys.press();
    clock.advance(Dictation::kChordGrace);
    QCoreApplication::processEvents();
    ASSERT_TRUE(visible());
    EXPECT_FALSE(plate()->inputs().result);
    EXPECT_FALSE(panel->interactive());
    // processEvents() may leave deferred deletions waiting, so they are sent by hand; the old
    // button must then be gone along with its plate.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(copy.isNull());
    EXPECT_TRUE(copied.empty());
}

TEST_F(PanelTakeFixture, AShortcutTypedWithTheHoldKeyLeavesNoOutcomeOnScreen)
{
    // A quick chord never shows the panel.
    keys.press();
    keys.pressOther();
    keys.lift();
    // Waits far longer than the grace period, so a timer that outlived the chord would show the
    // panel here.
    clock.advance(5s);
    EXPECT_FALSE(visible());
    EXPECT_TRUE(told.empty());

    // A slow one takes it away at once, without an outcome.
    keys.press();
    clock.advance(Dictation::kChordGrace);
    ASSERT_TRUE(visible());
    keys.pressOther();
    EXPECT_FALSE(visible());
    EXPECT_EQ(told, (std::vector<bool>{true, false}));
    keys.lift();
    // Neither letting the key go nor the passing of time may bring up an outcome for the cancelled
    // take.
    clock.advance(5s);
    EXPECT_FALSE(visible());

    // A hint shown afterwards is shown as ever.
    voice->showFnPermissionHint();
    EXPECT_TRUE(visible());
    EXPECT_EQ(*plate()->inputs().result, "Check Permissions in the Molvik menu.");
}
