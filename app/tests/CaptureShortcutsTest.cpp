/*
 * Checks the pair of global capture shortcuts against a fake key backend. Enabling registers both
 * keys or neither, and a press is answered on a later turn of the event loop, with true for the
 * recording key and false for the screenshot key. The tests therefore run the loop by hand between
 * a press and its expected result.
 */
#include "app/CaptureShortcuts.h"

#include "library/TrelvackError.h"
#include "testsupport/FakeGlobalKeys.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <optional>

using namespace molvik;
using molvik::test::FakeGlobalKeys;

namespace {
const QKeyCombination kRecord(Qt::ControlModifier | Qt::ShiftModifier, Qt::Key_7);
const QKeyCombination kShot(Qt::ControlModifier | Qt::ShiftModifier, Qt::Key_8);

// Returns the error's detail, or an empty string when enabling succeeds, so a case that expects a
// message also fails if nothing is thrown.
QString failureOf(CaptureShortcuts& shortcuts)
{
    try {
        shortcuts.enable();
    } catch (const TrelvackError& e) {
        return e.detail();
    }
    return {};
}
} // namespace

TEST(CaptureShortcuts, TellWhichKeyAfterThePressHasBeenAnswered)
{
    FakeGlobalKeys keys;
    std::vector<bool> performed;
    CaptureShortcuts shortcuts(&keys, [&](bool movie) { performed.push_back(movie); });
    EXPECT_FALSE(shortcuts.enabled());

    shortcuts.enable();
    // Enabling again while enabled must do nothing: the fake still counts two listens, one for
    // each key, and not four.
    shortcuts.enable();
    EXPECT_TRUE(shortcuts.enabled());
    EXPECT_EQ(shortcuts.registered(), (std::vector<int>{1, 2}));
    EXPECT_EQ(keys.keys, (std::map<int, QKeyCombination>{{1, kRecord}, {2, kShot}}));
    EXPECT_EQ(keys.listens, 2);

    ASSERT_TRUE(keys.press(kRecord));
    EXPECT_TRUE(performed.empty()) << "runs on a later turn of the loop";
    QCoreApplication::processEvents();
    ASSERT_TRUE(keys.press(kShot));
    QCoreApplication::processEvents();
    EXPECT_EQ(performed, (std::vector<bool>{true, false}));

    shortcuts.disable();
    // Disabling twice is harmless too, and afterwards the backend no longer accepts the press.
    shortcuts.disable();
    EXPECT_FALSE(shortcuts.enabled());
    EXPECT_TRUE(shortcuts.registered().empty());
    EXPECT_FALSE(keys.listening());
    EXPECT_FALSE(keys.press(kRecord));
}

TEST(CaptureShortcuts, APressPendingWhenTheyGoAwayIsDropped)
{
    FakeGlobalKeys keys;
    int performed = 0;
    auto shortcuts = std::make_unique<CaptureShortcuts>(&keys, [&](bool) { ++performed; });
    shortcuts->enable();
    ASSERT_TRUE(keys.press(kShot));
    // The press is already queued but not yet answered. Destroying the object before the loop runs
    // must cancel it, or the callback would run on behalf of an object that is gone.
    shortcuts.reset();
    QCoreApplication::processEvents();
    EXPECT_EQ(performed, 0);
}

TEST(CaptureShortcuts, FailuresLeaveThemOffWithNeitherKeyTaken)
{
    struct Case {
        const char* name;
        bool backend;
        bool available;
        std::optional<QKeyCombination> taken;
        QString message;
    };
    const Case cases[] = {
        {"no backend", false, true, std::nullopt, CaptureShortcuts::kCannotListen},
        {"no global keys on this desktop", true, false, std::nullopt, CaptureShortcuts::kCannotListen},
        {"recording key taken", true, true, kRecord, CaptureShortcuts::kInUse},
        {"screenshot key taken", true, true, kShot, CaptureShortcuts::kInUse},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeGlobalKeys keys;
        keys.available = c.available;
        if (c.taken)
            keys.taken.insert(c.taken->toCombined());
        // A null backend is allowed at construction and only shows as an error on enable.
        CaptureShortcuts shortcuts(c.backend ? &keys : nullptr, [](bool) {});
        EXPECT_EQ(failureOf(shortcuts), c.message);
        EXPECT_FALSE(shortcuts.enabled());
        EXPECT_TRUE(shortcuts.registered().empty());
        // This matters most when only one key is taken: the other may have been registered before
        // the failure and has to be given back.
        EXPECT_TRUE(keys.keys.empty());
        EXPECT_FALSE(keys.listening());
    }
    EXPECT_EQ(CaptureShortcuts::kInUse,
              "Ctrl+Shift+7 or Ctrl+Shift+8 is already in use. Free both shortcuts to enable quick capture.");
}
