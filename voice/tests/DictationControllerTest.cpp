/*
 * Runs a whole Dictation against a fake key, microphone, clock and text field, and checks what it
 * pastes, copies, keeps, says and shows. In a typical test a key press begins a take, sound is fed
 * in, the manual clock is advanced and the key is let go. The event loop is then pumped until the
 * text of the helper or the live recogniser has been handled and the phase is idle again. The
 * helper's places and the environment variables that steer its stub are shared by the whole
 * process, so the fixture sets them again for each test.
 */
#include "platform/UserDefaults.h"
#include "testsupport/EventLoop.h"
#include "testsupport/FakeAudio.h"
#include "testsupport/FakeHoldKey.h"
#include "testsupport/ManualClock.h"
#include "testsupport/TempFolder.h"
#include "voice/Dictation.h"
#include "voice/VoiceWorkspace.h"
#include "voice/LocalWhisper.h"
#include "voice/VoicePreferences.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

using namespace molvik;
using namespace std::chrono_literals;
using molvik::test::pumpUntil;

namespace {

// A field in another application: what it reads and what was pasted.
class FakeDestination final : public DictationTarget {
public:
    bool hasField() const override { return field; }
    bool secure() const override { return isSecure; }
    bool sameField(const DictationTarget& other) const override
    {
        // Identity rests on the id alone, so a copy with other contents or another caret is still
        // the same field. A target of another type does not match.
        const auto* o = dynamic_cast<const FakeDestination*>(&other);
        return o && o->id == id;
    }
    std::optional<InsertionPoint> point() const override { return caret; }
    std::optional<QString> selection() const override { return selected; }
    std::optional<QString> slice(qint64 location, qint64 length) const override
    {
        // mid() would quietly shorten a range that runs past the end, so such a range has to come
        // back as unreadable. With six characters, location 4 and length 2 give the last two,
        // while length 3 gives nothing.
        if (location < 0 || location + length > contents.size())
            return std::nullopt;
        return contents.mid(location, length);
    }
    QString nearby() const override { return contents; }
    QString name() const override { return program; }
    QString appName() const override { return QStringLiteral("Editor"); }
    bool terminal() const override { return isTerminal; }
    // Notes the request and answers with the outcome the test chose, whatever the caret. The
    // contents stay as they are, so a test that needs the text in the field must write it there
    // itself.
    QCoro::Task<InsertionOutcome> insert(QString text, std::optional<FieldRange> initialRange,
                                         std::optional<QString> replacing, CancelToken) override
    {
        pasted.push_back(text);
        ranges.push_back(initialRange);
        replaced.push_back(replacing);
        co_return outcome;
    }

    QString program = QStringLiteral("Editor org.example.Editor");
    int id = 1;
    bool field = true;
    bool isSecure = false;
    bool isTerminal = false;
    // An empty caret stands for a field whose insertion point can't be read, which is different
    // from a caret at 0.
    std::optional<InsertionPoint> caret = InsertionPoint{FieldRange{0, 0}, 0};
    std::optional<QString> selected;
    QString contents;
    InsertionOutcome outcome = InsertionOutcome::inserted;
    std::vector<QString> pasted;
    std::vector<std::optional<FieldRange>> ranges;
    std::vector<std::optional<QString>> replaced;
};

// A live recogniser whose decoder opens only when the test lets it, or
// gives up when its caller stops waiting.
class GatedRecognizer final : public SpeechRecognizer {
public:
    bool supports(const QString&) const override { return true; }
    std::unique_ptr<Decoder> open(const QString& localeID, const QStringList& hints) override
    {
        // A default stop token can never be stopped, so an open through this path waits until
        // let() is called.
        return openStoppable(localeID, hints, {});
    }
    std::unique_ptr<Decoder> openStoppable(const QString&, const QStringList&, std::stop_token stop) override
    {
        std::unique_lock guard(lock);
        // The wait returns the predicate's value, so false means that a stop was requested while
        // the gate was still shut. Once let() has run, the decoder opens even if a stop has been
        // requested too.
        if (!opened.wait(guard, stop, [&] { return !held; })) {
            ++stopped;
            return nullptr;
        }
        ++opens;
        return std::make_unique<Silent>(hears);
    }
    void let()
    {
        {
            // The flag changes under the mutex so that a waiter can't read it as held and then
            // miss the notification before it sleeps.
            std::lock_guard guard(lock);
            held = false;
        }
        opened.notify_all();
    }

    std::mutex lock;
    // The plain condition_variable has no wait that takes a stop token; the _any kind does.
    std::condition_variable_any opened;
    bool held = true;
    // Atomic because tests read the counts without taking the lock, while an open may be running
    // on another thread.
    std::atomic<int> opens{0};
    std::atomic<int> stopped{0};
    // Its decoders hear "hello there" by the end of a take.
    bool hears = false;

private:
    class Silent final : public Decoder {
    public:
        explicit Silent(bool hears) : m_hears(hears) {}
        std::optional<std::vector<Piece>> process(std::span<const qint16>) override { return std::vector<Piece>{}; }
        std::optional<std::vector<Piece>> finish() override
        {
            if (!m_hears)
                return std::vector<Piece>{};
            // The last value marks the piece as final; the live words of SlowFinalRecognizer carry
            // false there.
            return std::vector<Piece>{{0, 1, QStringLiteral("hello there"), true}};
        }

    private:
        bool m_hears;
    };
};

// Holds everything a Dictation is wired to, and rebuilds it on demand with make(). The order of
// members matters: preferences is built from defaults, and voice comes last because it is given
// pointers to the clock, input, keys and preferences, which must outlive it.
struct ControllerFixture : ::testing::Test {
    test::ManualClock clock;
    MemoryDefaults defaults;
    VoicePreferences preferences{defaults};
    test::FakeAudioInput input;
    test::FakeHoldKeyMonitor keys;
    test::TempFolder temp;
    std::vector<QString> copied;
    bool clipboardWorks = true;
    std::vector<DictationTone> tones;
    std::vector<bool> hud;
    // The destination hook reads this pointer on each call, so a test can put in another field
    // between takes without rebuilding the Dictation.
    std::shared_ptr<FakeDestination> target = std::make_shared<FakeDestination>();
    bool focusedSecure = false;
    std::unique_ptr<Dictation> voice;

    // The shortcut is enabled before make(), which installs the key monitor. Cleanup is off so
    // that the stub's words arrive unchanged; with it on, "hello there" would gain a capital.
    void SetUp() override
    {
        defaults.setBool("fnEnabled", true);
        preferences.setLanguage("en-US");
        preferences.setCleanup(false);
        useHelper();
        qputenv("MOLVIK_STUB", "echo");
        qputenv("MOLVIK_STUB_OUTPUT", "hello there");
        make();
    }
    void TearDown() override
    {
        // The Dictation goes first, so that none is left to use the helper when its places are
        // cleared for the next test.
        voice.reset();
        LocalWhisper::setPlaces({});
    }

    // Points the process at the stub program and a model file that exists on disk. The check
    // handed over with them accepts any model, so the bytes written don't matter. Call it before
    // the take that should use the helper.
    void useHelper(bool prefer = true)
    {
        const QString model = temp.path() + "/model.bin";
        QFile file(model);
        file.open(QIODevice::WriteOnly);
        file.write("weights");
        file.close();
        // Not preferred, the helper stands behind an on-device recogniser.
        LocalWhisper::setPlaces({MOLVIK_SPEECH_STUB, model, [](const QString&) { return true; }});
        preferences.setPreferWhisper(prefer);
    }

    void make()
    {
        // Assigning a new object directly would build it while the old one still lived, and both
        // would share the same fake key and microphone for a moment.
        voice.reset();
        auto sounds = std::make_unique<DictationSounds>(
            clock, std::make_unique<DictationTonePlayer>(nullptr, clock), DictationSounds::Headset{},
            [this](DictationTone tone, float) { tones.push_back(tone); });
        // The keys-held query covers the hold key as well as the modifiers. A finished take
        // consults it before pasting, which is why tests can delay a paste by leaving a key down.
        voice = std::make_unique<Dictation>(
            defaults, std::move(sounds),
            [this](const QString& text) {
                // The text is noted before the result is chosen, so a refused copy is recorded as
                // well.
                copied.push_back(text);
                return clipboardWorks;
            },
            [this] { return focusedSecure; }, [this] { return keys.held() || keys.modifiers().any(); },
            &preferences, DictationDevices{&clock, &input, nullptr, &keys});
        // The hooks are in place before the monitors are installed, so the first key press already
        // finds its destination and panel.
        voice->currentDestination = [this] { return target; };
        voice->hud = [this](bool show) { hud.push_back(show); };
        voice->installMonitors();
    }

    bool idle() const { return voice->phase() == Dictation::Phase::idle; }
    // The sound is stamped with the manual clock's time, which puts it on the same time line as
    // the session's timers.
    void speak() { input.feed(test::sine(220, 0.3, 0.5, 48000), toSeconds(clock.now())); }
    // Holds the key, speaks a little and lets go; the helper then runs.
    void take(KeyModifiers with = {})
    {
        // Listening must begin within the press itself, with no turn of the event loop. A failed
        // ASSERT leaves just this helper, and the calling test goes on.
        keys.press(with);
        ASSERT_EQ(voice->phase(), Dictation::Phase::listening);
        speak();
        // Half a second also outlasts kChordGrace, so the panel and the ready cue have come by the
        // time the key is let go.
        clock.advance(500ms);
        keys.lift();
    }
    // Results come in through the event loop, so a take that waits for text can't reach idle
    // unless the loop is pumped.
    void settle() { ASSERT_TRUE(pumpUntil([&] { return idle(); })); }
};

} // namespace

TEST(DictationChoice, RecogniserFollowsHelperPunctuationAndStart)
{
    struct Case {
        bool usesPack, punctuation, started;
        Recognition expected;
    } cases[] = {
        {true, true, true, Recognition::helper},       {true, false, false, Recognition::helper},
        {false, true, true, Recognition::continuous},  {false, true, false, Recognition::legacy},
        {false, false, true, Recognition::legacy},     {false, false, false, Recognition::legacy},
    };
    // With usesPack the helper is chosen whatever the rest says. Without it, continuous needs both
    // punctuation and started; one of them alone falls back to legacy.
    for (const Case& c : cases)
        EXPECT_EQ(recognitionFor(c.usesPack, c.punctuation, c.started), c.expected)
            << c.usesPack << c.punctuation << c.started;

    EXPECT_TRUE(wantsPunctuation(false, "standard"));
    // The first argument overrules the style: "standard" wants punctuation on the line above and
    // not here.
    EXPECT_FALSE(wantsPunctuation(true, "standard"));
    EXPECT_FALSE(wantsPunctuation(false, "code"));
    EXPECT_FALSE(wantsPunctuation(false, "literal"));
}

TEST(DictationKeys, OnlyAPlainOrAltPressBegins)
{
    struct Case {
        const char* name;
        bool down, wasHeld;
        KeyModifiers others;
        KeyAction expected;
    } cases[] = {
        {"plain press", true, false, {}, KeyAction::begin},
        {"with Alt", true, false, {.alt = true}, KeyAction::beginCommand},
        {"with Ctrl", true, false, {.control = true}, KeyAction::ignore},
        {"with Shift", true, false, {.shift = true}, KeyAction::ignore},
        {"with Super", true, false, {.super = true}, KeyAction::ignore},
        {"repeat while held", true, true, {}, KeyAction::ignore},
        {"release", false, true, {}, KeyAction::release},
        {"release never pressed", false, false, {}, KeyAction::ignore},
    };
    // Both edges need the earlier state. A press while held is a key repeat and must not begin a
    // second take, and a release without a press has nothing to end.
    for (const Case& c : cases)
        EXPECT_EQ(keyAction(c.down, c.wasHeld, c.others), c.expected) << c.name;
}

TEST_F(ControllerFixture, ReadinessFirstMissingThingWins)
{
    auto recognizer = std::make_shared<GatedRecognizer>();
    // Most rows lack several things at once, to prove the order: switch, permissions, shortcut,
    // microphone, language. The untrusted row also has no monitor and no microphone, yet must
    // report permissions.
    struct Case {
        const char* name;
        bool enabled, trusted, monitor, microphone, helper, recognizer;
        FnReadiness expected;
    } cases[] = {
        {"off beats everything", false, false, false, false, false, false, FnReadiness::off},
        {"untrusted is permissions, not shortcut", true, false, false, false, true, true, FnReadiness::permissions},
        {"no monitor", true, true, false, false, true, true, FnReadiness::shortcut},
        {"no microphone", true, true, true, false, false, false, FnReadiness::microphone},
        {"helper needs no recogniser", true, true, true, true, true, false, FnReadiness::ready},
        {"no recogniser for the language", true, true, true, true, false, false, FnReadiness::language},
        {"live recogniser", true, true, true, true, false, true, FnReadiness::ready},
    };
    for (const Case& c : cases) {
        defaults.setBool("fnEnabled", c.enabled);
        keys.available = c.monitor;
        input.setDefaultInput(c.microphone ? std::optional<AudioDevice>(AudioDevice{1, "mic", "Mic", false, {}})
                                           : std::nullopt);
        if (c.helper)
            useHelper();
        else
            LocalWhisper::setPlaces({});
        make();
        voice->speech = c.recognizer ? recognizer : nullptr;
        // The hook gets its own copy because the Dictation lives on until TearDown, after the rows
        // of this test are gone.
        const bool trusted = c.trusted;
        voice->accessibilityTrusted = [trusted] { return trusted; };
        // make() has already installed the monitors, but before the trust hook was set, so this
        // second call lets the row's answer count.
        voice->installMonitors();
        EXPECT_EQ(voice->readiness(), c.expected) << c.name;
        EXPECT_EQ(voice->monitorsInstalled(), c.enabled && c.trusted && c.monitor) << c.name;
    }
    // Opens the gate in case something still waits in openStoppable, so that no thread is left
    // blocked there.
    recognizer->let();
}

TEST_F(ControllerFixture, HeldKeyDictatesIntoTheFieldThroughTheHelper)
{
    // The position at the press is what insert() must later receive as the initial range, so it is
    // set to something other than the default 0.
    target->caret = InsertionPoint{FieldRange{4, 0}, 4};
    take();
    // Key-up ends listening at once, without waiting for the session timer.
    EXPECT_EQ(voice->phase(), Dictation::Phase::finishing);
    EXPECT_EQ(voice->activityLabel(), "Mic off · Finishing…");
    EXPECT_EQ(voice->destinationLabel(), "→ Editor");
    settle();
    // An ASSERT, because front() on an empty list in the next line would be undefined.
    ASSERT_EQ(target->pasted, std::vector<QString>{"hello there"});
    EXPECT_EQ(target->ranges.front(), (FieldRange{4, 0}));
    EXPECT_EQ(voice->fnFeedback(), "Inserted in Editor");
    EXPECT_FALSE(voice->fnOffersCopy());
    EXPECT_EQ(tones, (std::vector<DictationTone>{DictationTone::ready, DictationTone::stopped}));
    // The panel is shown once and hidden once in the whole take.
    EXPECT_EQ(hud, (std::vector<bool>{true, false}));
    EXPECT_EQ(input.opened, 1);
    EXPECT_FALSE(input.running());
}

TEST_F(ControllerFixture, AnEditorReceivesTheChosenWorkspacesFiles)
{
    const QString project = temp.path() + "/project";
    QDir().mkpath(project + "/src");
    QFile source(project + "/src/main.ts");
    ASSERT_TRUE(source.open(QIODevice::WriteOnly));
    // An empty file is enough: what counts is its name and its path within the project.
    source.close();
    MemoryDefaults stored;
    VoiceWorkspace workspace(stored);
    VoiceWorkspace::setShared(&workspace);
    workspace.select(project);
    // The index is built while the event loop runs. A take started before it is done might not
    // find the file.
    ASSERT_TRUE(pumpUntil([&] { return !workspace.indexing(); }));
    useWorkspaceFiles(*voice);
    preferences.setCleanup(true);
    qputenv("MOLVIK_STUB_OUTPUT", "open main dot ts");

    // The same speech gives two texts. The first program gets a file reference with its path from
    // the project's root, without a capital or full stop; the second gets an ordinary sentence in
    // which "dot ts" stays as words.
    for (const auto& [program, expected] :
         {std::pair{"Cursor cursor", "open @src/main.ts"}, std::pair{"Editor org.example.Editor", "Open main dot ts."}}) {
        target->program = QString::fromUtf8(program);
        target->pasted.clear();
        take();
        settle();
        EXPECT_EQ(target->pasted, std::vector<QString>{QString::fromUtf8(expected)}) << program;
    }
    // The workspace is a local variable, so the shared pointer must be cleared before the function
    // returns.
    VoiceWorkspace::setShared(nullptr);
}

TEST_F(ControllerFixture, ModifierPressesAndReleasesBeforeListening)
{
    // Control held together with the key makes it an ordinary shortcut, so the microphone must not
    // even open.
    keys.press({.control = true});
    EXPECT_TRUE(idle());
    keys.lift();
    EXPECT_TRUE(idle());
    EXPECT_EQ(input.opened, 0);

    // Alt makes the take a spoken command, which needs a selection.
    target->selected = QString();
    keys.press({.alt = true});
    EXPECT_TRUE(idle());
    EXPECT_EQ(voice->fnFeedback(), "Select text first, then hold Alt + Right Ctrl.");
    EXPECT_EQ(tones.back(), DictationTone::error);
    keys.lift();

    // The check comes at the press, so no take starts for a secure field.
    target->isSecure = true;
    keys.press();
    EXPECT_TRUE(idle());
    EXPECT_EQ(voice->fnFeedback(), "Dictation is off in secure fields.");
}

// No model is kept loaded between takes' starts: the first take listens at
// once while it loads, and what was said meanwhile reaches it once it has.
TEST_F(ControllerFixture, TheFirstTakeListensWhileTheRecogniserLoads)
{
    // Without the helper the text can come just from the live recogniser, so a take that didn't
    // wait for the gate would have nothing to paste.
    LocalWhisper::setPlaces({});
    auto recognizer = std::make_shared<GatedRecognizer>();
    recognizer->hears = true;
    voice->speech = recognizer;
    keys.press();
    ASSERT_TRUE(pumpUntil([&] { return voice->phase() == Dictation::Phase::listening; }));
    EXPECT_EQ(input.opened, 1);
    // Listening with no decoder open yet shows that the microphone doesn't wait for the model.
    EXPECT_EQ(recognizer->opens, 0);
    speak();
    clock.advance(500ms);
    keys.lift();
    EXPECT_EQ(voice->phase(), Dictation::Phase::finishing);
    // The key is already up here. The sound fed before must have been held for a decoder that
    // opens this late.
    recognizer->let();
    settle();
    EXPECT_EQ(recognizer->opens, 1);
    EXPECT_EQ(target->pasted, std::vector<QString>{"hello there"});
}

TEST_F(ControllerFixture, AMissedKeyUpEndsListeningAfterTheDebounce)
{
    keys.press();
    // The key goes up without an event, so the session can find out just by asking for the key's
    // state in its regular checks.
    keys.liftQuietly();
    clock.advance(100ms);
    EXPECT_EQ(voice->phase(), Dictation::Phase::listening);
    // Audio keeps arriving; only the key's state ends the take.
    input.feed(test::sine(220, 0.3, 0.3, 48000), toSeconds(clock.now()));
    // Together 400 ms have passed, well over the debounce; the first 100 ms were not enough.
    clock.advance(300ms);
    EXPECT_EQ(voice->phase(), Dictation::Phase::finishing);
    EXPECT_EQ(voice->stopReason(), DictationClock::Stop::released);
    settle();
    EXPECT_EQ(target->pasted.size(), 1u);
}

TEST_F(ControllerFixture, LimitKeepsTheTextForCopyingAndInsertsNothing)
{
    keys.press();
    speak();
    // Giving the elapsed seconds directly saves moving the clock by half an hour. One second
    // before the warning the label still counts up, 28:59; at the warning it turns to the minute
    // that is left.
    voice->checkCapture(DictationClock::kWarningSeconds - 1, true, 0);
    EXPECT_EQ(voice->activityLabel(), "Listening · 28:59");
    voice->checkCapture(DictationClock::kWarningSeconds, true, 0);
    EXPECT_EQ(voice->activityLabel(), "Stopping in 1:00");
    voice->checkCapture(DictationClock::kLimitSeconds, true, 0);
    EXPECT_EQ(voice->activityLabel(), "Mic off · 30 min limit");
    settle();
    // A take ended by the limit is not pasted, even into a field that would accept it. Its text
    // goes to fnRecovery() to be copied by hand.
    EXPECT_TRUE(target->pasted.empty());
    EXPECT_EQ(voice->fnFeedback(), "30 min limit.");
    EXPECT_EQ(voice->fnRecovery(), "hello there");
    EXPECT_TRUE(voice->fnOffersCopy());
}

TEST_F(ControllerFixture, OutcomesOfTheHelperAndTheField)
{
    // Shows where text goes when it can't simply be inserted. With an unreadable caret or a
    // changed focus it goes to the clipboard and nothing is kept. With a changed selection or an
    // unverified paste it is kept for the Copy button and the clipboard is left alone. A feedback
    // of "*" accepts any message that isn't empty.
    struct Case {
        const char* name;
        QByteArray stub, output;
        bool destination;
        std::optional<InsertionPoint> caret;
        InsertionOutcome outcome;
        QString feedback;
        std::optional<QString> kept;
        std::vector<QString> copied;
        bool terminal = false;
    } cases[] = {
        {"helper fails without live text", "fail", "", true, InsertionPoint{}, InsertionOutcome::inserted, "*", {}, {}},
        {"no readable caret copies", "echo", "hello there", true, std::nullopt, InsertionOutcome::inserted,
         "Copied to clipboard · Ctrl+V to paste", {}, {"hello there"}},
        {"caret moved copies", "echo", "hello there", true, InsertionPoint{FieldRange{0, 0}, 0},
         InsertionOutcome::focusChanged, "Copied to clipboard · Ctrl+V to paste", {}, {"hello there"}},
        {"a terminal's copy pastes with Shift", "echo", "hello there", true, InsertionPoint{FieldRange{0, 0}, 0},
         InsertionOutcome::focusChanged, "Copied to clipboard · Ctrl+Shift+V to paste", {}, {"hello there"}, true},
        {"selection changed keeps", "echo", "hello there", true, InsertionPoint{FieldRange{0, 0}, 0},
         InsertionOutcome::selectionChanged, "Selection changed.", "hello there", {}},
        {"unverified keeps", "echo", "hello there", true, InsertionPoint{FieldRange{0, 0}, 0},
         InsertionOutcome::unverified, "Check Editor. If empty, use Copy.", "hello there", {}},
    };
    for (const Case& c : cases) {
        qputenv("MOLVIK_STUB", c.stub);
        qputenv("MOLVIK_STUB_OUTPUT", c.output);
        target = std::make_shared<FakeDestination>();
        target->caret = c.caret;
        target->outcome = c.outcome;
        target->isTerminal = c.terminal;
        copied.clear();
        // A new Dictation for each row, so that feedback and kept text of the row before can't
        // satisfy its checks.
        make();
        take();
        settle();
        if (c.feedback != "*")
            EXPECT_EQ(voice->fnFeedback(), c.feedback) << c.name;
        else
            EXPECT_FALSE(voice->fnFeedback().isEmpty()) << c.name;
        EXPECT_EQ(voice->fnRecovery(), c.kept) << c.name;
        EXPECT_EQ(copied, c.copied) << c.name;
    }
}

TEST_F(ControllerFixture, HeldModifiersDelayThePasteThenKeepTheText)
{
    take();
    // Shift goes down after the take has ended, so it doesn't affect how the take began and just
    // holds up the paste.
    keys.others = {.shift = true};
    // Waits for the helper's text, because the time allowed for held keys starts there. The idle()
    // part ends the wait early if the take is over too soon.
    ASSERT_TRUE(pumpUntil([&] { return !voice->rawSpeech().isEmpty() || idle(); }));
    // The limit is one second. At 980 ms the paste is still waiting; Shift goes up, and the next
    // 20 ms are enough to notice it and paste.
    clock.advance(980ms);
    EXPECT_FALSE(idle());
    keys.others = {};
    clock.advance(20ms);
    settle();
    EXPECT_EQ(target->pasted.size(), 1u);

    take();
    keys.others = {.shift = true};
    ASSERT_TRUE(pumpUntil([&] { return !voice->rawSpeech().isEmpty() || idle(); }));
    // This time Shift stays down for the full second: the number of pastes remains 1 and the text
    // is kept instead.
    clock.advance(1s);
    settle();
    EXPECT_EQ(target->pasted.size(), 1u);
    EXPECT_EQ(voice->fnFeedback(), "Keys still held.");
    EXPECT_EQ(voice->fnRecovery(), "hello there");
    // Only when idle may the kept text be copied.
    voice->copyFnRecovery();
    EXPECT_EQ(copied, std::vector<QString>{"hello there"});
    // Copying hands the text over, so it is no longer offered afterwards.
    EXPECT_FALSE(voice->fnRecovery());
}

TEST_F(ControllerFixture, ACorrectionInTheSameFieldIsLearnedWithin45Seconds)
{
    preferences.setReadContext(true);
    preferences.setLearnCorrections(true);
    qputenv("MOLVIK_STUB_OUTPUT", "I store it as jason files");
    const QString edited = QStringLiteral("I store it as JSON files");
    // Each row pastes "jason", puts "JSON" in its place as a user would, and starts another take.
    // The time counts from the paste: 44 s still learns, exactly 45 s does not.
    struct Case {
        const char* name;
        Duration after;
        int field;
        qint64 caretShift;
        bool learns;
    } cases[] = {
        {"44 s later at the end of the edit", 44s, 1, 0, true},
        {"45 s later", 45s, 1, 0, false},
        {"another field", 10s, 2, 0, false},
        {"caret far inside the text", 10s, 1, -16, false},
    };
    for (const Case& c : cases) {
        // Without this, what the first row learned would make the later rows look as if they had
        // learned too.
        preferences.setCorrections({});
        target = std::make_shared<FakeDestination>();
        target->contents = QStringLiteral("Note: ");
        target->caret = InsertionPoint{FieldRange{6, 0}, 6};
        make();
        take();
        settle();
        ASSERT_EQ(target->pasted.size(), 1u) << c.name;

        clock.advance(c.after);
        // A copy rather than a change in place, so that whatever still holds the earlier target
        // keeps seeing the field as it was.
        auto next = std::make_shared<FakeDestination>(*target);
        next->id = c.field;
        next->contents = QStringLiteral("Note: ") + edited;
        // The edited text has 24 characters, so the field ends at 6 + 24 = 30, where the caret
        // normally is. A shift of -16 puts it at 14, before "it", while the second number stays
        // 30.
        next->caret = InsertionPoint{FieldRange{6 + edited.size() + c.caretShift, 0}, 6 + edited.size()};
        target = next;
        // The correction is looked for when the next take begins, so the result is checked before
        // the key is let go.
        keys.press();
        EXPECT_EQ(!preferences.corrections().isEmpty(), c.learns) << c.name;
        keys.lift();
        settle();
    }
}

TEST_F(ControllerFixture, PageTakeFillsTheDraftAndRestoreSwaps)
{
    preferences.setCleanup(true);
    qputenv("MOLVIK_STUB_OUTPUT", "um hello there");
    voice->setText("earlier draft");
    // A take for the page has no key or target field: it is begun and released by direct calls,
    // and its result lands in text().
    voice->begin(false);
    ASSERT_EQ(voice->phase(), Dictation::Phase::listening);
    // The old draft is cleared for the take, though it must come back if the take fails.
    EXPECT_EQ(voice->text(), "");
    speak();
    voice->release(DictationClock::Stop::released);
    settle();
    EXPECT_EQ(voice->text(), "Hello there");
    EXPECT_EQ(voice->original(), "um hello there");
    EXPECT_EQ(voice->feedback(), "Transcribed on this computer");
    // restore() swaps the cleaned text with the raw one, so calling it twice returns to where it
    // began.
    voice->restore();
    EXPECT_EQ(voice->text(), "um hello there");
    voice->restore();
    EXPECT_EQ(voice->text(), "Hello there");

    // A failure puts back the draft the take replaced.
    qputenv("MOLVIK_STUB", "fail");
    voice->begin(false);
    speak();
    voice->release(DictationClock::Stop::released);
    settle();
    EXPECT_EQ(voice->text(), "Hello there");
    EXPECT_FALSE(voice->feedback().isEmpty());

    // An interrupted take is kept in the draft for review.
    qputenv("MOLVIK_STUB", "echo");
    voice->begin(false);
    speak();
    // The same words give the same draft as before, so what tells an interrupted take apart here
    // is its feedback and the offer to copy.
    voice->release(DictationClock::Stop::interrupted);
    settle();
    EXPECT_EQ(voice->text(), "Hello there");
    EXPECT_EQ(voice->feedback(), "Interrupted. Review in Dictate.");
    EXPECT_TRUE(voice->offersCopy());

    // Cleanup removes "um" and leaves nothing. That counts as no words, and the earlier draft
    // stays.
    qputenv("MOLVIK_STUB_OUTPUT", "um");
    voice->begin(false);
    // The offer left by the interrupted take must be gone as soon as a new take begins.
    EXPECT_FALSE(voice->offersCopy());
    speak();
    voice->release(DictationClock::Stop::released);
    settle();
    EXPECT_EQ(voice->feedback(), "No words to insert");
    EXPECT_EQ(voice->text(), "Hello there");
}

TEST_F(ControllerFixture, SwitchingOffDuringATakeReleasesIt)
{
    keys.press();
    ASSERT_EQ(voice->phase(), Dictation::Phase::listening);
    // Switching off has to be stored as well as end the take, and readiness must follow at once.
    voice->setFnEnabled(false);
    EXPECT_EQ(defaults.boolean("fnEnabled"), false);
    EXPECT_EQ(voice->readiness(), FnReadiness::off);
    // Nothing was said: the take ends at once with the reason, nothing is
    // kept and nothing pasted.
    EXPECT_TRUE(idle());
    EXPECT_EQ(voice->fnFeedback(), "No speech detected.");
    EXPECT_FALSE(voice->fnOffersCopy());
    EXPECT_TRUE(target->pasted.empty());

    // Said and switched off: what was said still goes into the field.
    voice->setFnEnabled(true);
    keys.press();
    speak();
    voice->setFnEnabled(false);
    EXPECT_EQ(voice->phase(), Dictation::Phase::finishing);
    // The paste waits for the key, which is let go only now.
    keys.liftQuietly();
    settle();
    EXPECT_EQ(target->pasted, std::vector<QString>{"hello there"});
}

TEST_F(ControllerFixture, GoingAwayWhileTheHelperRunsTouchesNothing)
{
    // Keeps the helper busy, so that the Dictation is destroyed while it still waits for an
    // answer.
    qputenv("MOLVIK_STUB", "sleep");
    take();
    EXPECT_EQ(voice->phase(), Dictation::Phase::finishing);
    voice.reset();
    // A condition that never holds just runs the event loop for the given time. A late answer that
    // still reached the field would show up here.
    pumpUntil([] { return false; }, 100);
    EXPECT_TRUE(target->pasted.empty());
}

namespace {
// A live recogniser that hears "live words" at once and keeps its final
// result until the test lets it go.
class SlowFinalRecognizer final : public SpeechRecognizer {
public:
    bool supports(const QString&) const override { return true; }
    std::unique_ptr<Decoder> open(const QString&, const QStringList&) override
    {
        return std::make_unique<Slow>(*this);
    }
    void let()
    {
        {
            std::lock_guard guard(lock);
            held = false;
        }
        opened.notify_all();
    }

    std::mutex lock;
    std::condition_variable opened;
    bool held = true;
    std::atomic<bool> asked{false};
    std::atomic<bool> finished{false};

private:
    class Slow final : public Decoder {
    public:
        explicit Slow(SlowFinalRecognizer& r) : m_r(r) {}
        std::optional<std::vector<Piece>> process(std::span<const qint16>) override
        {
            // Each call repeats the same span and words, so rawSpeech() must read "live words"
            // once however many buffers come in.
            return std::vector<Piece>{{0, 1, QStringLiteral("live words"), false}};
        }
        std::optional<std::vector<Piece>> finish() override
        {
            // Set before the wait, so that a test can tell that the end of the take has reached
            // the decoder while its answer is still held back.
            m_r.asked = true;
            std::unique_lock guard(m_r.lock);
            // No stop token here: a decoder that has been asked to finish stays blocked until
            // let(), so each test that uses it must make sure let() runs.
            m_r.opened.wait(guard, [&] { return !m_r.held; });
            // Set just before the answer is returned. It tells the test that the result is on its
            // way without any turn of the event loop.
            m_r.finished = true;
            return std::vector<Piece>{{0, 1, QStringLiteral("late words"), true}};
        }

    private:
        SlowFinalRecognizer& m_r;
    };
};
} // namespace

TEST_F(ControllerFixture, ASilentRecogniserGivesWayToTheHelperAndItsLateTextIsDropped)
{
    // Style and length of the take decide how long the live recogniser may stay silent. Literal
    // text uses the older one with its own fallback time, and from 45 s on the helper is asked at
    // once.
    struct Case {
        const char* name;
        QString style;
        int elapsed;
        Duration fallback;
    } cases[] = {
        {"punctuating recogniser", "standard", 0, Dictation::kContinuousFallback},
        {"older recogniser for literal text", "literal", 44, Dictation::kLegacyFallback},
        {"older recogniser, take of 45 s", "literal", 45, Duration::zero()},
    };
    for (const Case& c : cases) {
        // The helper must be available but not preferred, or it would do the take from the start
        // and there would be nothing to fall back from.
        useHelper(false);
        preferences.setStyle(c.style);
        auto recognizer = std::make_shared<SlowFinalRecognizer>();
        // A failed step must not leave the decoder waiting for ever.
        struct LetGo {
            SlowFinalRecognizer& r;
            ~LetGo() { r.let(); }
        } letGo{*recognizer};
        target = std::make_shared<FakeDestination>();
        make();
        voice->speech = recognizer;
        keys.press();
        ASSERT_TRUE(pumpUntil([&] { return voice->phase() == Dictation::Phase::listening; })) << c.name;
        speak();
        ASSERT_TRUE(pumpUntil([&] { return voice->rawSpeech() == "live words"; })) << c.name;
        // Sets the length of the take without moving the clock, so that timers don't fire along
        // the way.
        voice->checkCapture(c.elapsed, true, 0);
        // Going to the helper at once closes the recogniser at the key-up,
        // which waits for its decoder: it must not be held back then.
        if (c.fallback == Duration::zero())
            recognizer->let();
        keys.lift();
        if (c.fallback > Duration::zero()) {
            // Stops 100 ms before the fallback, when the take must still be waiting for the
            // recogniser.
            clock.advance(c.fallback - 100ms);
            EXPECT_EQ(voice->phase(), Dictation::Phase::finishing) << c.name;
            // The end of the take reaches the recogniser through the event
            // loop; its answer, held back, cannot be read meanwhile.
            ASSERT_TRUE(pumpUntil([&] { return recognizer->asked.load(); })) << c.name;
            // The recogniser's answer is ready but not yet read when the
            // fallback comes.
            recognizer->let();
            // Spins instead of pumping: a turn of the event loop could deliver "late words" before
            // the fallback comes, and the race would not be tested. The bound keeps a failure from
            // hanging the run.
            for (int spins = 0; !recognizer->finished && spins < 10'000'000; ++spins)
                std::this_thread::yield();
            clock.advance(100ms);
        }
        settle();
        // The helper's words must be there alone, with neither the live words nor the late ones
        // added.
        EXPECT_EQ(target->pasted, std::vector<QString>{"hello there"}) << c.name;
    }
}

// Without a fallback time the take is the recogniser's, however long it
// takes to answer: nothing ends it as interrupted meanwhile.
TEST_F(ControllerFixture, WithoutAFallbackTheTakeWaitsForTheRecogniser)
{
    // With no helper there is nothing to fall back to, so "late words" is the one text this take
    // can deliver.
    LocalWhisper::setPlaces({});
    auto recognizer = std::make_shared<SlowFinalRecognizer>();
    struct LetGo {
        SlowFinalRecognizer& r;
        ~LetGo() { r.let(); }
    } letGo{*recognizer};
    voice->speech = recognizer;
    voice->continuousFallback = std::nullopt;
    keys.press();
    ASSERT_TRUE(pumpUntil([&] { return voice->phase() == Dictation::Phase::listening; }));
    speak();
    ASSERT_TRUE(pumpUntil([&] { return voice->rawSpeech() == "live words"; }));
    keys.lift();
    ASSERT_TRUE(pumpUntil([&] { return recognizer->asked.load(); }));
    // Six times the usual fallback passes while the decoder is blocked, and the phase must not
    // change.
    clock.advance(Dictation::kContinuousFallback * 6);
    EXPECT_EQ(voice->phase(), Dictation::Phase::finishing);
    recognizer->let();
    settle();
    // The reason remains the key-up; the long wait must not turn it into an interruption.
    EXPECT_EQ(voice->stopReason(), DictationClock::Stop::released);
    EXPECT_EQ(target->pasted, std::vector<QString>{"late words"});
}

TEST_F(ControllerFixture, AChosenHoldKeyIsStoredNamedAndWatched)
{
    // One call has three effects: the choice is stored by name, the monitor watches the new key,
    // and hint texts name it.
    voice->setHoldKey(HoldKey::rightAlt);
    EXPECT_EQ(defaults.string("holdKey"), "rightAlt");
    EXPECT_EQ(keys.key(), HoldKey::rightAlt);
    EXPECT_EQ(hint(FnReadiness::off), "Turn on Right Alt to dictate in other apps.");
    // hint() is called without a Dictation, so the key's name reaches it through shared state.
    // Going back to Right Ctrl also keeps the other name out of texts that later tests expect.
    voice->setHoldKey(HoldKey::rightCtrl);
    EXPECT_EQ(keys.key(), HoldKey::rightCtrl);
}

TEST_F(ControllerFixture, AnotherKeyDuringTheHoldEndsTheTakeUnheard)
{
    // Right Ctrl+C typed quickly: no panel, no cue, nothing typed, copied or kept.
    target->caret = InsertionPoint{FieldRange{4, 0}, 4};
    keys.press();
    ASSERT_EQ(voice->phase(), Dictation::Phase::listening);
    speak();
    // Just inside the grace time, in which neither panel nor cue may have appeared.
    clock.advance(Dictation::kChordGrace - 100ms);
    keys.pressOther();
    EXPECT_TRUE(idle());
    EXPECT_FALSE(input.running());
    EXPECT_TRUE(voice->endedAsShortcut());
    // The key-up comes after the take is gone. It must not finish or deliver anything.
    keys.lift();
    pumpUntil([] { return false; }, 50);
    EXPECT_TRUE(target->pasted.empty());
    EXPECT_TRUE(copied.empty());
    EXPECT_EQ(voice->fnFeedback(), "");
    EXPECT_FALSE(voice->fnRecovery());
    // Goes well past the grace time, to show that the delayed panel and cue were cancelled and not
    // merely late.
    clock.advance(1s);
    EXPECT_TRUE(tones.empty());
    EXPECT_TRUE(hud.empty());

    // Typed slowly, after the panel showed and listening was cued: it goes
    // again at once, with no further cue.
    keys.press();
    clock.advance(Dictation::kChordGrace);
    speak();
    keys.pressOther();
    EXPECT_TRUE(idle());
    keys.lift();
    pumpUntil([] { return false; }, 50);
    EXPECT_TRUE(target->pasted.empty());
    EXPECT_TRUE(copied.empty());
    EXPECT_EQ(voice->fnFeedback(), "");
    // The ready cue can't be taken back, but the stopped cue that a normal take adds must be
    // missing.
    EXPECT_EQ(tones, std::vector<DictationTone>{DictationTone::ready});
    EXPECT_EQ(hud, (std::vector<bool>{true, false}));

    // The same while the recogniser still loads: the microphone closes again
    // and the session stops waiting for the model.
    LocalWhisper::setPlaces({});
    auto recognizer = std::make_shared<GatedRecognizer>();
    voice->speech = recognizer;
    keys.press();
    ASSERT_TRUE(pumpUntil([&] { return voice->phase() == Dictation::Phase::listening; }));
    keys.pressOther();
    EXPECT_TRUE(idle());
    EXPECT_FALSE(input.running());
    // The count rises when openStoppable() gives up, so the session did request a stop instead of
    // leaving a thread at the gate.
    ASSERT_TRUE(pumpUntil([&] { return recognizer->stopped == 1; }));
    // Opening the gate afterwards is the counter-check: a session still waiting would now open a
    // decoder and raise opens.
    recognizer->let();
    pumpUntil([] { return false; }, 50);
    EXPECT_EQ(recognizer->opens, 0);
    keys.lift();
    // One opening for each of the three presses so far; none of them reopened the microphone.
    EXPECT_EQ(input.opened, 3);
    EXPECT_EQ(voice->fnFeedback(), "");

    // The next plain take starts afresh and is delivered.
    useHelper();
    tones.clear();
    take();
    settle();
    // The mark belongs to a single take and must be cleared by the next one.
    EXPECT_FALSE(voice->endedAsShortcut());
    EXPECT_EQ(target->pasted, std::vector<QString>{"hello there"});
}

namespace {
// A live recogniser that hears "hello there" by the end of every take.
class HearingRecognizer final : public SpeechRecognizer {
public:
    bool supports(const QString&) const override { return true; }
    std::unique_ptr<Decoder> open(const QString&, const QStringList&) override { return std::make_unique<Ear>(); }
    void preload(const QString&) override { ++preloads; }
    void unload() override { ++unloads; }
    // Counts of model loads and unloads asked for from outside. open() adds to neither, so a test
    // can tell keeping a model from using one.
    std::atomic<int> preloads{0};
    std::atomic<int> unloads{0};

private:
    class Ear final : public Decoder {
    public:
        std::optional<std::vector<Piece>> process(std::span<const qint16>) override { return std::vector<Piece>{}; }
        std::optional<std::vector<Piece>> finish() override
        {
            return std::vector<Piece>{{0, 1, QStringLiteral("hello there"), true}};
        }
    };
};
} // namespace

TEST_F(ControllerFixture, ReadinessAgreesWithTheTakesOwnCheck)
{
    const std::optional<AudioDevice> microphone = AudioDevice{1, "mic", "Mic", false, {}};
    // A source that records the computer's own output. It can be opened like a microphone but must
    // not count as one.
    const std::optional<AudioDevice> monitorOnly = AudioDevice{2, "speech.monitor", "Monitor of Speech", false, {}};
    enum class Heard { nothing, helper, live };
    // Each row runs a real take and then compares three answers: readiness(), the feedback shown,
    // and whether text reached the field. They must agree, or the menu would promise something a
    // take refuses.
    struct Case {
        const char* name;
        bool trustKept;
        std::optional<AudioDevice> input;
        Heard heard;
        FnReadiness expected;
        QString feedback;
    } cases[] = {
        {"trust withdrawn after the watch began", false, microphone, Heard::helper, FnReadiness::permissions,
         "Check Permissions in the Molvik menu."},
        {"only a monitor of an output", true, monitorOnly, Heard::helper, FnReadiness::microphone,
         "Connect a microphone and try again."},
        {"no input at all", true, std::nullopt, Heard::helper, FnReadiness::microphone,
         "Connect a microphone and try again."},
        {"no recogniser and no helper", true, microphone, Heard::nothing, FnReadiness::language,
         "This language can’t be dictated on this computer."},
        {"the helper alone", true, microphone, Heard::helper, FnReadiness::ready, "Inserted in Editor"},
        // The helper program is not needed when the live recogniser does the take.
        {"the live recogniser alone", true, microphone, Heard::live, FnReadiness::ready, "Inserted in Editor"},
    };
    for (const Case& c : cases) {
        input.setDefaultInput(c.input);
        if (c.heard == Heard::helper)
            useHelper();
        else
            LocalWhisper::setPlaces({});
        target = std::make_shared<FakeDestination>();
        make();
        if (c.heard == Heard::live)
            voice->speech = std::make_shared<HearingRecognizer>();
        bool trusted = true;
        voice->accessibilityTrusted = [&trusted] { return trusted; };
        voice->installMonitors();
        // Trust is withdrawn after the monitors were installed, so the press still arrives and the
        // take's own check has to refuse it.
        trusted = c.trustKept;
        tones.clear();
        const int opened = input.opened;

        keys.press();
        // A take may first pass through getting ready. Waiting for that to end leaves either
        // listening or a refusal.
        ASSERT_TRUE(pumpUntil([&] { return voice->phase() != Dictation::Phase::gettingReady; })) << c.name;
        if (voice->phase() == Dictation::Phase::listening) {
            speak();
            clock.advance(500ms);
        }
        keys.lift();
        settle();
        EXPECT_EQ(voice->readiness(), c.expected) << c.name;
        EXPECT_EQ(voice->fnFeedback(), c.feedback) << c.name;
        const bool inserted = !target->pasted.empty();
        EXPECT_EQ(inserted, c.expected == FnReadiness::ready) << c.name;
        if (!inserted) {
            EXPECT_EQ(tones.back(), DictationTone::error) << c.name;
            // For permissions and microphone the refusal has to come before the input is opened.
            // The language row is exempt from this rule.
            if (c.expected != FnReadiness::language) {
                EXPECT_EQ(input.opened, opened) << c.name << ": the microphone was opened";
            }
        }
    }
}

TEST_F(ControllerFixture, AMicrophoneThatFailsToStartEndsTheTakeWithTheMicrophoneSentence)
{
    // What the sound server says when it does not answer in time goes to the log.
    input.startFailure = "Timed out waiting for the sound server.";
    keys.press();
    EXPECT_TRUE(idle());
    // The user sees the general sentence about the microphone, not the sound server's own words.
    EXPECT_EQ(voice->fnFeedback(), "Connect a microphone and try again.");
    EXPECT_EQ(tones.back(), DictationTone::error);
    EXPECT_FALSE(input.running());
    keys.lift();
    EXPECT_TRUE(target->pasted.empty());
}

TEST_F(ControllerFixture, ASilentTakeWithoutTheHelperIsNoSpeech)
{
    LocalWhisper::setPlaces({});
    auto recognizer = std::make_shared<GatedRecognizer>();
    // Opened beforehand, so loading plays no part and silence is the one cause of the empty
    // result.
    recognizer->let();
    voice->speech = recognizer;
    keys.press();
    ASSERT_TRUE(pumpUntil([&] { return voice->phase() == Dictation::Phase::listening; }));
    // Buffers do arrive, but all samples are zero. That differs from a microphone that delivers
    // nothing, which would count as an interruption.
    input.feed(std::vector<float>(48000, 0.0f), toSeconds(clock.now()));
    clock.advance(500ms);
    keys.lift();
    settle();
    EXPECT_EQ(voice->fnFeedback(), "No speech detected.");
    EXPECT_TRUE(target->pasted.empty());
}

// Ready dictation holds no model: the first take loads it while it listens,
// and it goes again once no take has run for a while.
TEST_F(ControllerFixture, ReadyDictationHoldsTheRecogniserModelOnlyAroundTakes)
{
    auto recognizer = std::make_shared<HearingRecognizer>();
    voice->speech = recognizer;
    // The live recogniser does the takes while the helper stands behind it. Readiness and monitors
    // are then brought up to date with both.
    useHelper(false);
    voice->refreshReadiness();
    voice->installMonitors();
    ASSERT_EQ(voice->readiness(), FnReadiness::ready);
    // Gives a preload the chance to run, so that the zero below means it was not asked for.
    pumpUntil([] { return false; }, 50);
    EXPECT_EQ(recognizer->preloads, 0);

    take();
    settle();
    clock.advance(Dictation::kModelKeptFor - 1s);
    // A take within the time keeps the model for as long again.
    take();
    settle();
    // Counted from the first take, the time for keeping the model has long passed. Nothing being
    // unloaded shows that the second take started it again; the last second then completes it.
    clock.advance(Dictation::kModelKeptFor - 1s);
    pumpUntil([] { return false; }, 50);
    EXPECT_EQ(recognizer->unloads, 0);
    clock.advance(1s);
    EXPECT_TRUE(pumpUntil([&] { return recognizer->unloads == 1; }));
}

TEST(DictationWithoutX11, TheShortcutReadinessSaysItNeedsAnX11Session)
{
    test::ManualClock clock;
    MemoryDefaults defaults;
    defaults.setBool("fnEnabled", true);
    VoicePreferences preferences{defaults};
    test::FakeAudioInput input;
    // Null in the last place of the devices means that there is no key monitor, as in a session
    // without X11. The sounds are null too, and no take is started.
    Dictation voice(defaults, nullptr, [](const QString&) { return true; }, [] { return false; }, [] { return false; },
                    &preferences, DictationDevices{&clock, &input, nullptr, nullptr});
    voice.installMonitors();
    // The shortcut is switched on, so this must read as a shortcut that can't start and not as
    // off.
    EXPECT_EQ(voice.readiness(), FnReadiness::shortcut);
    EXPECT_EQ(voice.readinessHint(), "The Right Ctrl shortcut couldn't start: dictation in other apps needs an X11 "
                                     "session.");
}
