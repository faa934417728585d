/*
 * Checks the voice page from two sides. The TEST cases call the page's text and visibility
 * functions with plain values, while the TEST_F cases build a real page on a Dictation whose
 * settings, clock and callbacks belong to the fixture. Simulated clicks and keys go in through the
 * widgets; the results are read back from the controller, from what the callbacks recorded, and
 * from the widgets' own text and visibility. Widgets are found by their visible text, so rewording
 * the page means changing these tests too.
 */
#include "app/pages/VoicePage.h"
#include "platform/HoldKey.h"
#include "platform/UserDefaults.h"
#include "testsupport/ManualClock.h"
#include "voice/VoicePreferences.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QDialog>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

using namespace molvik;
using namespace molvik::voicePage;
using Phase = Dictation::Phase;

TEST(VoicePageModel, HoldButtonWords)
{
    const QString key = holdKeyLabel();
    EXPECT_EQ(listeningHint(0, true, "x"), "Release to finish");
    // 1739 and 1740 pin the exact switch: one below still gives the release hint, and from 1740 on
    // the third argument is shown unchanged, whichever way the flag is set. Below the switch the
    // flag picks between the short wording and the one that names the key.
    EXPECT_EQ(listeningHint(1739, false, "x"), "Listening · Release " + key);
    EXPECT_EQ(listeningHint(1740, true, "Stopping in 1:00"), "Stopping in 1:00");
    EXPECT_EQ(listeningHint(1740, false, "Stopping in 1:00"), "Stopping in 1:00");

    struct Case {
        Phase phase;
        bool command;
        // The expected labels hold non-ASCII characters such as the ellipsis, so they are kept as
        // UTF-8 bytes and converted with fromUtf8 before comparing.
        const char* label;
    };
    for (const Case& c : {Case{Phase::idle, false, "Hold to dictate"}, Case{Phase::idle, true, "Hold for command"},
                          Case{Phase::gettingReady, true, "Preparing…"}, Case{Phase::finishing, false, "Finishing…"}})
        EXPECT_EQ(holdLabel(c.phase, c.command), QString::fromUtf8(c.label));
}

TEST(VoicePageModel, StatusLineAndReadinessLine)
{
    struct Case {
        Phase phase;
        const char* feedback;
        bool pack;
        const char* shown;
    };
    // The rows go by precedence. While listening, the activity text wins even over leftover
    // feedback ("old"); when idle, feedback wins over the pack; only with empty feedback does the
    // pack flag choose between the last two lines.
    for (const Case& c : {Case{Phase::listening, "old", true, "activity"}, Case{Phase::idle, "Copied.", true, "Copied."},
                          Case{Phase::idle, "", true, "Whisper Base · Text appears on release"},
                          Case{Phase::idle, "", false, "Live speech · On this computer"}})
        EXPECT_EQ(status(c.phase, "activity", QString::fromUtf8(c.feedback), c.pack), QString::fromUtf8(c.shown));

    EXPECT_EQ(readinessLine(FnReadiness::permissions), ReadinessLine::setUpButton);
    for (FnReadiness r : {FnReadiness::shortcut, FnReadiness::microphone, FnReadiness::language})
        EXPECT_EQ(readinessLine(r), ReadinessLine::hintWithRecheck);
    EXPECT_EQ(readinessLine(FnReadiness::ready), ReadinessLine::readyHint);
    EXPECT_EQ(readinessLine(FnReadiness::off), ReadinessLine::hint);

    // An empty first text hides the offer even though the two differ, so there is nothing to
    // restore; equal texts hide it too. Only a non-empty, different text shows it.
    EXPECT_FALSE(restoreShown("", "draft"));
    EXPECT_FALSE(restoreShown("same", "same"));
    EXPECT_TRUE(restoreShown("before", "after"));
    EXPECT_EQ(placeholder(false), "Hold the button and start speaking.");
    EXPECT_EQ(placeholder(true), "Paste the text you want to change.");
}

namespace {
// Member order matters here. Members are built top to bottom and destroyed in reverse, so clock,
// defaults, preferences and copied must stand above voice, which is given them, and page must come
// last so that it goes before the controller it was built on.
struct VoicePageFixture : ::testing::Test {
    test::ManualClock clock;
    MemoryDefaults defaults;
    VoicePreferences preferences{defaults};
    std::vector<QString> copied;
    Dictation voice{defaults,
                    nullptr,
                    [this](const QString& text) {
                        copied.push_back(text);
                        return true;
                    },
                    nullptr,
                    nullptr,
                    &preferences,
                    DictationDevices{&clock}};
    std::vector<bool> begun; // fn of each begin
    std::vector<QString> calls;
    std::unique_ptr<VoicePage> page;

    void SetUp() override
    {
        // Records the request and then refuses it, so a test can count begins without a take
        // getting under way.
        voice.canBegin = [this](bool fn) {
            begun.push_back(fn);
            return false;
        };
        voice.setupFn = [this] { calls.push_back(QStringLiteral("setupFn")); };
        page = std::make_unique<VoicePage>(voice, clock, defaults);
        page->resize(900, 400);
        page->show();
    }
    // Searches hidden buttons as well, which lets tests ask whether one is hidden. The text must
    // match exactly. A miss logs a failure and returns null without ending the test.
    QPushButton* button(const QString& text) const
    {
        for (auto* b : page->findChildren<QPushButton*>())
            if (b->text() == text)
                return b;
        ADD_FAILURE() << "no button " << text.toStdString();
        return nullptr;
    }
    // Like button(), but through the base class, so it also finds switches that are not
    // QPushButtons.
    QAbstractButton* toggle(const QString& text) const
    {
        for (auto* b : page->findChildren<QAbstractButton*>())
            if (b->text() == text)
                return b;
        ADD_FAILURE() << "no switch " << text.toStdString();
        return nullptr;
    }
    QPlainTextEdit* editor() const { return page->findChild<QPlainTextEdit*>(); }
    HoldButton* hold() const { return page->findChild<HoldButton*>(); }
    // The hold button's words are read from its accessible name, so these tests also cover what a
    // screen reader is told.
    QString holdText() const { return hold()->accessibleName(); }
};
} // namespace

TEST_F(VoicePageFixture, DraftEditsGoToTheControllerAndTheActionsFollowIt)
{
    EXPECT_EQ(editor()->placeholderText(), "Hold the button and start speaking.");
    EXPECT_FALSE(button("Clear")->isEnabled());
    EXPECT_FALSE(button("Copy")->isEnabled());
    EXPECT_TRUE(button("Restore")->isHidden());

    QTest::keyClicks(editor(), "hello there");
    EXPECT_EQ(voice.text(), "hello there");
    EXPECT_TRUE(button("Clear")->isEnabled());
    QTest::mouseClick(button("Copy"), Qt::LeftButton);
    // The text has made the full round: typed into the editor, held by the controller, then handed
    // to the fixture's copy callback by the click.
    EXPECT_EQ(copied, std::vector<QString>{"hello there"});
    auto labels = page->findChildren<QLabel*>();
    EXPECT_TRUE(std::any_of(labels.begin(), labels.end(),
                            [](QLabel* l) { return l->text() == "Copied. Press Ctrl+V to paste."; }));

    // Restore swaps the draft with its counterpart; it shows while they differ.
    voice.restore();
    // Before the swap the draft was "hello there" and its counterpart empty; now the draft is
    // empty and the counterpart holds "hello there".
    EXPECT_EQ(editor()->toPlainText(), "");
    EXPECT_FALSE(button("Restore")->isHidden());
    QTest::mouseClick(button("Restore"), Qt::LeftButton);
    EXPECT_EQ(editor()->toPlainText(), "hello there");

    EXPECT_TRUE(button("Restore")->isHidden()); // the counterpart is empty now
    QTest::mouseClick(button("Clear"), Qt::LeftButton);
    EXPECT_EQ(voice.text(), "");
    EXPECT_FALSE(button("Copy")->isEnabled());
}

TEST_F(VoicePageFixture, ModeChangesThePlaceholderTipAndHoldLabel)
{
    QLabel* tip = nullptr;
    // The tip is found by its opening word while still hidden, and the same label is then followed
    // through both mode changes.
    for (QLabel* l : page->findChildren<QLabel*>())
        if (l->text().startsWith("Try "))
            tip = l;
    ASSERT_NE(tip, nullptr);
    EXPECT_FALSE(tip->isVisibleTo(page.get()));
    EXPECT_EQ(holdText(), "Hold to dictate");
    QTest::mouseClick(button("Command"), Qt::LeftButton);
    EXPECT_TRUE(page->command());
    EXPECT_EQ(editor()->placeholderText(), "Paste the text you want to change.");
    EXPECT_EQ(holdText(), "Hold for command");
    EXPECT_TRUE(tip->isVisibleTo(page.get()));
    QTest::mouseClick(button("Dictate"), Qt::LeftButton);
    EXPECT_FALSE(page->command());
    EXPECT_EQ(holdText(), "Hold to dictate");
}

TEST_F(VoicePageFixture, HoldKeySwitchStoresTheChoiceAndSetsUpOnlyWhenTurnedOn)
{
    const QString name = QStringLiteral("Hold %1 in any app").arg(holdKeyLabel());
    QAbstractButton* fn = toggle(name);
    ASSERT_NE(fn, nullptr);
    EXPECT_FALSE(fn->isChecked());
    EXPECT_FALSE(button("Recheck")->isVisibleTo(page.get()));

    QTest::mouseClick(fn, Qt::LeftButton);
    // One click has to do three things: change the controller, store the setting and ask for
    // setup.
    EXPECT_TRUE(voice.fnEnabled());
    EXPECT_EQ(defaults.boolean("fnEnabled"), true);
    EXPECT_EQ(calls, std::vector<QString>{"setupFn"});
    // The monitors were reinstalled: without an X11 session there is no
    // hold-key monitor, and the line says why.
    EXPECT_EQ(voice.readiness(), FnReadiness::shortcut);
    EXPECT_TRUE(button("Recheck")->isVisibleTo(page.get()));
    bool said = false;
    // Only labels that would show with the page count, so the right sentence in a hidden label
    // does not pass. The text spells out Right Ctrl, which ties this check to the default hold
    // key.
    for (auto* label : page->findChildren<QLabel*>())
        said = said || (label->isVisibleTo(page.get()) &&
                        label->text() == "The Right Ctrl shortcut couldn't start: dictation in other apps needs an "
                                         "X11 session.");
    EXPECT_TRUE(said);

    QTest::mouseClick(fn, Qt::LeftButton);
    EXPECT_FALSE(voice.fnEnabled());
    EXPECT_EQ(defaults.boolean("fnEnabled"), false);
    // Still the single call from switching on: switching off stores the choice but asks for no
    // setup.
    EXPECT_EQ(calls.size(), 1u);
    EXPECT_EQ(voice.readiness(), FnReadiness::off);
    EXPECT_FALSE(button("Recheck")->isVisibleTo(page.get()));
    EXPECT_FALSE(button("Set up permissions…")->isVisibleTo(page.get()));
}

TEST_F(VoicePageFixture, TextsNameTheHoldKeyTheUserChose)
{
    voice.setHoldKey(HoldKey::rightAlt);
    // The page built in SetUp must rename its switch when the key changes; toggle() itself reports
    // a failure if no switch has the new text.
    EXPECT_NE(toggle(QStringLiteral("Hold %1 in any app").arg(holdKeyLabel(HoldKey::rightAlt))), nullptr);
    voice.setHoldKey(HoldKey::rightCtrl);
    EXPECT_NE(toggle(QStringLiteral("Hold %1 in any app").arg(holdKeyLabel(HoldKey::rightCtrl))), nullptr);
}

TEST_F(VoicePageFixture, MissingPermissionsMakeTheReadinessLineASetUpButton)
{
    // Set before the click, because switching on is what brings the readiness up to date.
    voice.accessibilityTrusted = [] { return false; };
    QTest::mouseClick(toggle(QStringLiteral("Hold %1 in any app").arg(holdKeyLabel())), Qt::LeftButton);
    ASSERT_EQ(voice.readiness(), FnReadiness::permissions);
    QPushButton* setUp = button("Set up permissions…");
    ASSERT_TRUE(setUp->isVisibleTo(page.get()));
    EXPECT_EQ(setUp->toolTip(), hint(FnReadiness::permissions));
    // Switching on has already recorded a setupFn, so the list is emptied to leave just the call
    // made by the button.
    calls.clear();
    QTest::mouseClick(setUp, Qt::LeftButton);
    EXPECT_EQ(calls, std::vector<QString>{"setupFn"});
}

TEST_F(VoicePageFixture, OnePressStartsOneTakeAndLiftingOrLeavingEndsIt)
{
    QTest::mousePress(hold(), Qt::LeftButton, {}, QPoint(10, 10));
    EXPECT_TRUE(page->holding());
    QTest::mouseMove(hold(), QPoint(40, 20));
    QTest::mouseMove(hold(), QPoint(400, 300)); // dragged off the button
    // Moving inside the button and then off it neither begins again nor ends the hold; the one
    // entry is from the press, with fn false.
    EXPECT_EQ(begun, std::vector<bool>{false});
    QTest::mouseRelease(hold(), Qt::LeftButton, {}, QPoint(400, 300));
    EXPECT_FALSE(page->holding());

    QTest::mousePress(hold(), Qt::LeftButton, {}, QPoint(10, 10));
    EXPECT_TRUE(page->holding());
    // No release is sent this time: hiding the page must end the hold by itself.
    page->hide();
    EXPECT_FALSE(page->holding());
    EXPECT_EQ(begun, (std::vector<bool>{false, false}));
}

TEST_F(VoicePageFixture, SettingsButtonOpensTheSheetAndClosingItRechecks)
{
    voice.setText("draft");
    QTest::mouseClick(button("Language, words & snippets"), Qt::LeftButton);
    EXPECT_TRUE(voice.showSettings());
    auto* sheet = page->findChild<QDialog*>();
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
    sheet->close();
    // Deferred deletes wait for an event loop, and none is running here, so they are delivered by
    // hand. Without this the closed sheet could still be found as a child below.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(voice.showSettings());
    EXPECT_EQ(page->findChild<QDialog*>(), nullptr);
}

TEST_F(VoicePageFixture, WhisperSwitchWritesTheVoicePreference)
{
    QTest::mouseClick(toggle("Whisper mode"), Qt::LeftButton);
    EXPECT_TRUE(preferences.whisper());
    // The link works both ways: the click wrote the preference, and a change made outside the page
    // must move the switch back.
    preferences.setWhisper(false);
    EXPECT_FALSE(toggle("Whisper mode")->isChecked());
}
