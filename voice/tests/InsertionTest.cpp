#include "voice/Insertion.h"

#include "testsupport/FakePlatform.h"

#include <gtest/gtest.h>

namespace molvik {
namespace {

using test::FakeField;
using Chord = SyntheticKeys::Chord;

constexpr qint64 kApp = 4242;

// Ends with the outcome written where the test reads it.
QCoro::Task<> collect(QCoro::Task<InsertionOutcome> task, std::optional<InsertionOutcome>* out)
{
    *out = co_await std::move(task);
}

// Another application with "Hello world" in its focused field and the caret
// after "Hello"; it pastes what the clipboard holds when it gets the keys.
class InsertionTest : public ::testing::Test {
public:
    test::FakePlatform fake;
    std::shared_ptr<FakeField> field = std::make_shared<FakeField>();
    bool appPastes = true;
    CancelSource cancel;
    // The destination as the take found it, when the test changes the
    // desktop after that.
    std::optional<Destination> taken;

protected:
    void SetUp() override
    {
        field->value = QStringLiteral("Hello world");
        field->selection = {5, 0};
        fake.activeWindow.app = ActiveApp{kApp, QStringLiteral("Notes"), QStringLiteral("notes"), QStringLiteral("notes")};
        fake.textFields.focusedFields.insert(kApp, field);
        fake.textFields.names.insert(kApp, QStringLiteral("Notes"));
        fake.keys.onPress = [this](Chord) {
            if (appPastes && fake.activeWindow.app && fake.activeWindow.app->pid == kApp)
                field->type(fake.clipboard.current);
        };
    }

    InsertionPorts ports()
    {
        InsertionPorts ports = InsertionPorts::from(fake.platform());
        ports.ownPid = 1;
        return ports;
    }

    Destination destination() { return *Destination::current(ports()); }

    // Runs the insertion to its end in virtual time; how long it took.
    InsertionOutcome run(const QString& text, std::optional<FieldRange> initial,
                         std::optional<QString> replacing = std::nullopt, Duration* took = nullptr)
    {
        std::optional<InsertionOutcome> out;
        const Destination target = taken.value_or(destination());
        const Duration start = fake.clock.now();
        collect(target.insert(text, initial, std::move(replacing), cancel.token()), &out);
        while (!out && fake.clock.now() - start < 10s)
            fake.clock.advance(5ms);
        if (took)
            *took = fake.clock.now() - start;
        EXPECT_TRUE(out.has_value());
        return out.value_or(InsertionOutcome::inserted);
    }
};

TEST_F(InsertionTest, PastesAtTheCaretAndConfirmsFromTheField)
{
    Duration took{};
    EXPECT_EQ(run(QStringLiteral(" there, café 東京 🎉,"), FieldRange{5, 0}, std::nullopt, &took),
              InsertionOutcome::inserted);
    EXPECT_EQ(field->value, QStringLiteral("Hello there, café 東京 🎉, world"));
    EXPECT_EQ(fake.keys.pressed, std::vector{Chord::paste});
    // The text stays on the clipboard; the first read after 45 ms confirms.
    EXPECT_EQ(fake.clipboard.current, QStringLiteral(" there, café 東京 🎉,"));
    EXPECT_EQ(took, 45ms);
    EXPECT_EQ(message(InsertionOutcome::inserted, destination().appName()), QStringLiteral("Inserted in Notes"));
}

TEST(InsertionSpacing, OneSpaceWhereTheTextWouldRunIntoAWord)
{
    struct Case {
        const char* text;
        const char* before;
        const char* after;
        const char* spaced;
    };
    const Case cases[] = {
        {"Outlook today", "Before:", "", " Outlook today"},
        {"3 pm", "at", "", " 3 pm"},
        {"école", "x", "", " école"},
        {"Outlook", "a ", "", "Outlook"},
        {"Outlook", "\n", "", "Outlook"},
        {"word", "", "", "word"},     // the field's start
        {"word", "(", "", "word"},    // opening bracket
        {"word", "“", "", "word"},    // opening curly quote
        {"word", " \"", "", "word"},  // a straight quote after a space opens
        {"word", "d\"", "", " word"}, // one after a word closes
        {", then", "Hi", "", ", then"}, // punctuation first
        {"Hello", "", "world", "Hello "},
        {"Hello.", "", "world", "Hello. "},
        {"Hello ", "", "world", "Hello "},
        {"Hello", "", ".", "Hello"},
        {"the", "a", "b", " the "},
    };
    for (const auto& c : cases)
        EXPECT_EQ(spacedBetween(QString::fromUtf8(c.text), QString::fromUtf8(c.before), QString::fromUtf8(c.after)),
                  QString::fromUtf8(c.spaced))
            << c.text << " after " << c.before;
}

TEST_F(InsertionTest, TypedWordsKeepTheirSpaceFromTheFieldsWords)
{
    field->value = QStringLiteral("Before:");
    field->selection = {7, 0};
    EXPECT_EQ(run(QStringLiteral("Outlook is ready."), FieldRange{7, 0}), InsertionOutcome::inserted);
    EXPECT_EQ(field->value, QStringLiteral("Before: Outlook is ready."));

    field->value = QStringLiteral("Hello world");
    field->selection = {5, 0};
    EXPECT_EQ(run(QStringLiteral("there"), FieldRange{5, 0}), InsertionOutcome::inserted);
    EXPECT_EQ(field->value, QStringLiteral("Hello there world"));
    field->selection = {0, 0};
    EXPECT_EQ(run(QStringLiteral("Oh"), FieldRange{0, 0}), InsertionOutcome::inserted);
    EXPECT_EQ(field->value, QStringLiteral("Oh Hello there world"));
}

TEST_F(InsertionTest, SpokenEditReplacesTheSelectionItWasAskedFor)
{
    field->selection = {6, 5};
    EXPECT_EQ(run(QStringLiteral("there"), FieldRange{6, 5}, QStringLiteral("world")), InsertionOutcome::inserted);
    EXPECT_EQ(field->value, QStringLiteral("Hello there"));

    field->selection = {0, 5};
    EXPECT_EQ(run(QStringLiteral("Bye"), FieldRange{0, 5}, QStringLiteral("other")), InsertionOutcome::focusChanged);
    EXPECT_EQ(field->value, QStringLiteral("Hello there"));
}

// How the field or the desktop changed between the key going down and the
// text arriving, and what insertion makes of it.
struct Change {
    const char* name;
    std::optional<FieldRange> initial;
    std::function<void(InsertionTest&)> apply;
    InsertionOutcome outcome;
};

void PrintTo(const Change& change, std::ostream* out)
{
    *out << change.name;
}

class InsertionChangeTest : public InsertionTest, public ::testing::WithParamInterface<Change> {};

TEST_P(InsertionChangeTest, NothingIsPastedAndTheOutcomeSaysWhy)
{
    GetParam().apply(*this);
    EXPECT_EQ(run(QStringLiteral("new words"), GetParam().initial), GetParam().outcome);
    EXPECT_TRUE(fake.keys.pressed.empty());
    EXPECT_EQ(field->value, QStringLiteral("Hello world"));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, InsertionChangeTest,
    ::testing::Values(
        Change{"CaretMoved", FieldRange{5, 0}, [](InsertionTest& t) { t.field->selection = {2, 0}; },
               InsertionOutcome::focusChanged},
        Change{"SelectionAppeared", FieldRange{5, 0}, [](InsertionTest& t) { t.field->selection = {0, 5}; },
               InsertionOutcome::selectionChanged},
        Change{"SelectionVanished", FieldRange{0, 5}, [](InsertionTest&) {}, InsertionOutcome::selectionChanged},
        Change{"SelectionWithoutRecordedRange", std::nullopt,
               [](InsertionTest& t) { t.field->selection = {0, 5}; }, InsertionOutcome::selectionChanged},
        Change{"NoAccessibilityTree", FieldRange{5, 0},
               [](InsertionTest& t) { t.fake.textFields.focusedFields.clear(); }, InsertionOutcome::lostField},
        Change{"AccessibilityOff", std::nullopt, [](InsertionTest& t) { t.fake.textFields.running = false; },
               InsertionOutcome::lostField},
        Change{"ReadOnly", std::nullopt, [](InsertionTest& t) { t.field->isEditable = false; },
               InsertionOutcome::lostField},
        Change{"Disabled", FieldRange{5, 0}, [](InsertionTest& t) { t.field->isEnabled = false; },
               InsertionOutcome::lostField},
        Change{"SecureField", FieldRange{5, 0}, [](InsertionTest& t) { t.field->password = true; },
               InsertionOutcome::lostField},
        Change{"HeldModifiers", FieldRange{5, 0}, [](InsertionTest& t) { t.fake.keys.held = true; },
               InsertionOutcome::pasteUnavailable},
        Change{"NoSyntheticKeys", FieldRange{5, 0}, [](InsertionTest& t) { t.fake.keys.canSend = false; },
               InsertionOutcome::pasteUnavailable}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(InsertionTest, EmptyTextIsNeverPasted)
{
    EXPECT_EQ(run(QString(), FieldRange{5, 0}), InsertionOutcome::lostField);
    EXPECT_TRUE(fake.clipboard.texts.isEmpty());
}

TEST_F(InsertionTest, AFieldThatLeavesTheTreeIsWaitedForThreeTimesThenLost)
{
    taken = destination();
    fake.textFields.focusedFields.remove(kApp);
    Duration took{};
    EXPECT_EQ(run(QStringLiteral("words"), FieldRange{5, 0}, std::nullopt, &took), InsertionOutcome::lostField);
    EXPECT_EQ(took, 280ms);
    EXPECT_EQ(message(InsertionOutcome::lostField, QStringLiteral("Notes")), QStringLiteral("Lost the field in Notes."));
}

TEST_F(InsertionTest, AFieldThatComesBackDuringTheWaitsGetsTheText)
{
    taken = destination();
    fake.textFields.focusedFields.remove(kApp);
    auto later = fake.clock.schedule(100ms, [this] { fake.textFields.focusedFields.insert(kApp, field); });
    EXPECT_EQ(run(QStringLiteral("words"), FieldRange{5, 0}), InsertionOutcome::inserted);
}

TEST_F(InsertionTest, TheDestinationGoingAwayStopsThePaste)
{
    // The user switched to another window before the text was ready.
    const Destination target = destination();
    fake.activeWindow.app = ActiveApp{77, QStringLiteral("Mail"), QStringLiteral("mail"), QStringLiteral("mail")};
    std::optional<InsertionOutcome> out;
    collect(target.insert(QStringLiteral("words"), FieldRange{5, 0}, std::nullopt), &out);
    fake.clock.advance(1s);
    EXPECT_EQ(out, InsertionOutcome::lostField);
    EXPECT_TRUE(fake.keys.pressed.empty());
    EXPECT_TRUE(fake.clipboard.texts.isEmpty());
    // Nothing to aim at when this process itself is frontmost.
    fake.activeWindow.app->pid = 1;
    EXPECT_FALSE(Destination::current(ports()));
}

TEST_F(InsertionTest, AWindowSwitchBetweenClipboardAndKeysKeepsTheKeysBack)
{
    fake.clipboard.onSet = [this](const QString&) { fake.activeWindow.app->pid = 77; };
    EXPECT_EQ(run(QStringLiteral("words"), FieldRange{5, 0}), InsertionOutcome::pasteUnavailable);
    EXPECT_TRUE(fake.keys.pressed.empty());
    // Our text is taken back off the clipboard, as nobody else changed it.
    EXPECT_EQ(fake.clipboard.clears, 1);
}

TEST_F(InsertionTest, AClipboardChangedUnderUsIsNeitherPastedNorCleared)
{
    // A clipboard manager takes the clipboard over as soon as our text is on it.
    fake.activeWindow.onQuery = [this] {
        if (!fake.clipboard.texts.isEmpty() && fake.clipboard.current != QStringLiteral("theirs"))
            fake.clipboard.replaceByOther(QStringLiteral("theirs"));
    };
    EXPECT_EQ(run(QStringLiteral("words"), FieldRange{5, 0}), InsertionOutcome::pasteUnavailable);
    EXPECT_TRUE(fake.keys.pressed.empty());
    EXPECT_EQ(fake.clipboard.clears, 0);
    EXPECT_EQ(fake.clipboard.current, QStringLiteral("theirs"));
}

TEST_F(InsertionTest, APasteTheFieldNeverShowsEndsUnverified)
{
    appPastes = false;
    Duration took{};
    EXPECT_EQ(run(QStringLiteral("words"), FieldRange{5, 0}, std::nullopt, &took), InsertionOutcome::unverified);
    EXPECT_EQ(took, 675ms);
    // Long texts are given two more reads.
    EXPECT_EQ(run(QString(1000, QLatin1Char('a')), FieldRange{5, 0}, std::nullopt, &took),
              InsertionOutcome::unverified);
    EXPECT_EQ(took, 1875ms);
    EXPECT_EQ(message(InsertionOutcome::unverified, QString()), QStringLiteral("Check App. If empty, use Copy."));
}

TEST_F(InsertionTest, CancellingTheCheckEndsUnverifiedAtOnce)
{
    appPastes = false;
    std::optional<InsertionOutcome> out;
    collect(destination().insert(QStringLiteral("words"), FieldRange{5, 0}, std::nullopt, cancel.token()), &out);
    fake.clock.advance(50ms);
    cancel.cancel();
    EXPECT_EQ(out, InsertionOutcome::unverified);
}

TEST_F(InsertionTest, ACountOnlyFieldConfirmsByItsLength)
{
    field->caretHidden = true;
    field->selection = {11, 0};
    EXPECT_EQ(run(QStringLiteral("!"), std::nullopt), InsertionOutcome::inserted);
    EXPECT_EQ(field->value, QStringLiteral("Hello world!"));
}

struct Terminal {
    const char* name;
    ActiveApp app;
    AccessibleField::Role role;
};

void PrintTo(const Terminal& terminal, std::ostream* out)
{
    *out << terminal.name;
}

class TerminalTest : public InsertionTest, public ::testing::WithParamInterface<Terminal> {
protected:
    void SetUp() override
    {
        InsertionTest::SetUp();
        fake.activeWindow.app = GetParam().app;
        fake.activeWindow.app->pid = kApp;
        fake.textFields.names.remove(kApp);
        field->kind = GetParam().role;
    }
};

TEST_P(TerminalTest, GetsShiftPasteAndNeverALineBreak)
{
    EXPECT_TRUE(destination().terminal());
    EXPECT_EQ(run(QStringLiteral("ls\nrm -rf build"), FieldRange{5, 0}), InsertionOutcome::lineBreaks);
    EXPECT_EQ(run(QStringLiteral("echo\thi"), FieldRange{5, 0}), InsertionOutcome::lineBreaks);
    EXPECT_TRUE(fake.keys.pressed.empty());
    EXPECT_TRUE(fake.clipboard.texts.isEmpty());
    EXPECT_EQ(run(QStringLiteral("make"), FieldRange{5, 0}), InsertionOutcome::inserted);
    EXPECT_EQ(fake.keys.pressed, std::vector{Chord::terminalPaste});
    // A command line is taken as typed: no space is added.
    EXPECT_EQ(field->value, QStringLiteral("Hellomake world"));
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, TerminalTest,
    ::testing::Values(
        Terminal{"ByNameFragment", {0, QStringLiteral("iTerm2"), QStringLiteral("iterm2"), {}},
                 AccessibleField::Role::textArea},
        Terminal{"ByLinuxWindowClass", {0, QStringLiteral("XTerm"), QStringLiteral("xterm"), {}},
                 AccessibleField::Role::other},
        Terminal{"ByProgram", {0, {}, {}, QStringLiteral("foot")}, AccessibleField::Role::other},
        Terminal{"ByRole", {0, QStringLiteral("Shell"), QStringLiteral("shell"), {}},
                 AccessibleField::Role::terminal}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(InsertionTest, MultiLineTextGoesIntoAnEditorAndShortNamesAreNoTerminals)
{
    // "st" and "foot" are terminals only as whole names.
    fake.activeWindow.app->windowClass = QStringLiteral("Stickies");
    fake.activeWindow.app->program = QStringLiteral("footnotes");
    fake.textFields.names.remove(kApp);
    EXPECT_FALSE(destination().terminal());
    EXPECT_EQ(run(QStringLiteral("two\nlines"), FieldRange{5, 0}), InsertionOutcome::inserted);
    EXPECT_EQ(fake.keys.pressed, std::vector{Chord::paste});
}

TEST_F(InsertionTest, ASecureFieldIsNeverRead)
{
    field->password = true;
    const Destination target = destination();
    EXPECT_TRUE(target.secure());
    EXPECT_FALSE(target.selectedRange());
    EXPECT_FALSE(target.slice(0, 5));
    EXPECT_FALSE(target.selection());
    EXPECT_EQ(target.nearby(), QString());
    EXPECT_FALSE(target.point());
    EXPECT_EQ(field->textReads, 0);
}

TEST_F(InsertionTest, ReadsTheTextAroundTheCaretAndTheName)
{
    field->value = QString(800, QLatin1Char('a')) + QStringLiteral("|") + QString(400, QLatin1Char('b'));
    field->selection = {800, 1};
    const Destination target = destination();
    EXPECT_EQ(target.selection(), QStringLiteral("|"));
    EXPECT_EQ(target.nearby(), QString(700, QLatin1Char('a')) + QLatin1Char(' ') + QString(300, QLatin1Char('b')));
    EXPECT_EQ(target.point(), (InsertionPoint{FieldRange{800, 1}, 1201}));
    EXPECT_FALSE(target.slice(0, Destination::kSliceLimit + 1));
    EXPECT_EQ(target.name(), QStringLiteral("Notes notes"));
}

TEST(InsertionMessages, EveryOutcomeHasItsWords)
{
    EXPECT_EQ(message(InsertionOutcome::lineBreaks, {}), QStringLiteral("Check line breaks before pasting."));
    EXPECT_EQ(message(InsertionOutcome::focusChanged, {}), QStringLiteral("Focus changed."));
    EXPECT_EQ(message(InsertionOutcome::selectionChanged, {}), QStringLiteral("Selection changed."));
    EXPECT_EQ(message(InsertionOutcome::keysHeld, {}), QStringLiteral("Keys still held."));
    EXPECT_EQ(message(InsertionOutcome::pasteUnavailable, {}), QStringLiteral("Paste unavailable."));
}

} // namespace
} // namespace molvik
