/*
 * Drives CardArt with a clock that moves only when told and a drawing function that records its
 * calls, so waiting, threading and replacement can be checked step by step. A test calls show(),
 * advances the clock past the 100 ms wait and then pumps the event loop until the picture drawn on
 * another thread has arrived in frame(). The recorded calls, the count of finished drawings and
 * the picture's width tell which request was drawn and which result was kept. The last test leaves
 * the fake aside and checks the real pictures.
 */
#include "edit/CardArt.h"

#include "testsupport/EventLoop.h"
#include "testsupport/ManualClock.h"

#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <vector>

using namespace molvik;
using namespace molvik::test;
using namespace std::chrono_literals;

namespace {

// Draws a 1 × 1 picture whose width tells the drawing apart, records the
// keys and threads it was asked on, and holds any drawing of `held` until
// released.
struct Drawer {
    std::mutex lock;
    std::vector<QString> keys;
    std::vector<Qt::HANDLE> threads;
    // Set it before show(), since the drawing thread reads it without the lock.
    QString held;
    std::promise<void> release;
    // Must stay below `release`, from which it is initialised. The promise can be fulfilled only
    // once, so a test opens the hold for good.
    std::shared_future<void> released = release.get_future().share();
    // Goes up before the picture is returned, so a matching count does not yet mean that frame()
    // has changed.
    std::atomic_int finished = 0;
    bool fail = false;

    CardArt::Draw draw()
    {
        // Captures the Drawer itself, which therefore has to outlive each CardArt that uses the
        // function.
        return [this](EditStyle style, QString title, bool portrait) -> std::optional<QImage> {
            const QString key = cardart::key(style, title, portrait);
            {
                const std::scoped_lock guard(lock);
                keys.push_back(key);
                threads.push_back(QThread::currentThreadId());
            }
            if (key == held)
                released.wait();
            ++finished;
            if (fail)
                return std::nullopt;
            // One is added so that an empty title still gives a valid picture: "Hi" is 3 wide,
            // "Newest" 7.
            QImage image(int(title.size()) + 1, 1, QImage::Format_ARGB32_Premultiplied);
            image.fill(Qt::red);
            return image;
        };
    }
    size_t calls()
    {
        const std::scoped_lock guard(lock);
        return keys.size();
    }
};

// The order of the members matters: `art` goes first at the end of a test, while the clock and the
// drawer it uses still exist.
struct CardArtTest : ::testing::Test {
    ManualClock clock;
    Drawer drawer;
    CardArt art{clock, drawer.draw()};

    // 0 stands for no picture, as a drawn one is at least 1 wide.
    int shownWidth() const { return art.frame() ? art.frame()->width() : 0; }
};

} // namespace

TEST(CardArtKey, JoinsStyleTitleAndOrientation)
{
    EXPECT_EQ(cardart::key(EditStyle::tour, QStringLiteral("My tour"), false), QStringLiteral("tourMy tourfalse"));
    EXPECT_EQ(cardart::key(EditStyle::lesson, QString(), true), QStringLiteral("lessontrue"));
}

TEST_F(CardArtTest, WaitsATenthOfASecondThenDrawsOffTheMainThread)
{
    art.show(EditStyle::tour, QStringLiteral("Hi"), false);
    clock.advance(99ms);
    QCoreApplication::processEvents();
    EXPECT_EQ(drawer.calls(), 0u);
    EXPECT_FALSE(art.frame());

    clock.advance(1ms);
    ASSERT_TRUE(pumpUntil([&] { return art.frame().has_value(); }));
    EXPECT_EQ(shownWidth(), 3);
    ASSERT_EQ(drawer.threads.size(), 1u);
    EXPECT_NE(drawer.threads[0], QThread::currentThreadId());
}

TEST_F(CardArtTest, ABurstOfTypingDrawsOnlyTheLastText)
{
    // Each text restarts the wait. The last one is shown at 180 ms and the loop ends at 240 ms, so
    // 40 ms more complete its 100 ms; the earlier texts got only 60 ms each.
    for (const char* text : {"H", "He", "Hel", "Hello"}) {
        art.show(EditStyle::tour, QString::fromLatin1(text), false);
        clock.advance(60ms);
    }
    clock.advance(40ms);
    ASSERT_TRUE(pumpUntil([&] { return art.frame().has_value(); }));
    EXPECT_EQ(drawer.keys, std::vector<QString>{QStringLiteral("tourHellofalse")});
}

TEST_F(CardArtTest, OnlyANewKeyRedraws)
{
    art.show(EditStyle::tour, QStringLiteral("A"), false);
    clock.advance(100ms);
    ASSERT_TRUE(pumpUntil([&] { return drawer.finished == 1; }));

    struct Step {
        EditStyle style;
        const char* title;
        bool portrait;
        // The running total of drawings, counting the one made before the steps.
        size_t calls;
    };
    const Step steps[] = {
        {EditStyle::tour, "A", false, 1},    // the same key
        {EditStyle::launch, "A", false, 2},  // another style
        {EditStyle::launch, "A", true, 3},   // another orientation
        {EditStyle::launch, "A", true, 3},
        {EditStyle::launch, "", true, 4},    // no text: the thumbnail
    };
    for (const Step& step : steps) {
        art.show(step.style, QString::fromLatin1(step.title), step.portrait);
        clock.advance(100ms);
        // For a repeated key this holds at once, so the events run after it give an unwanted
        // drawing the chance to show up in calls().
        ASSERT_TRUE(pumpUntil([&] { return size_t(drawer.finished.load()) == step.calls; }));
        QCoreApplication::processEvents();
        EXPECT_EQ(drawer.calls(), step.calls) << step.title << step.portrait;
    }
}

TEST_F(CardArtTest, AStaleDrawingArrivingLateIsDropped)
{
    drawer.held = QStringLiteral("tourOldfalse");
    art.show(EditStyle::tour, QStringLiteral("Old"), false);
    clock.advance(100ms);
    // The call is recorded before the hold, so from here the old drawing is known to be running
    // and the next show() can't merely replace its wait.
    ASSERT_TRUE(pumpUntil([&] { return drawer.calls() == 1; }));

    // The newer text draws while the old drawing still runs.
    art.show(EditStyle::tour, QStringLiteral("Newest"), false);
    clock.advance(100ms);
    ASSERT_TRUE(pumpUntil([&] { return art.frame().has_value(); }));
    EXPECT_EQ(shownWidth(), 7);

    drawer.release.set_value();
    // The count only proves that the old drawing got past its hold. The event rounds below let its
    // result arrive, which would turn the width from 7 to 4 if it were accepted.
    ASSERT_TRUE(pumpUntil([&] { return drawer.finished == 2; }));
    for (int i = 0; i < 20; ++i)
        QCoreApplication::processEvents();
    EXPECT_EQ(shownWidth(), 7);
}

TEST_F(CardArtTest, KeepsThePictureUntilTheNextOneAndAFailureLeavesNone)
{
    art.show(EditStyle::tour, QStringLiteral("Hi"), false);
    clock.advance(100ms);
    ASSERT_TRUE(pumpUntil([&] { return art.frame().has_value(); }));

    // The first drawing is over by now, so no other thread is reading this plain flag.
    drawer.fail = true;
    art.show(EditStyle::tour, QStringLiteral("Hi!"), false);
    EXPECT_EQ(shownWidth(), 3); // still the old picture while waiting
    clock.advance(100ms);
    ASSERT_TRUE(pumpUntil([&] { return !art.frame().has_value(); }));
}

TEST_F(CardArtTest, GoingAwayWaitsForADrawingInFlightAndDropsIt)
{
    // On the heap instead of the fixture's own, so that the test picks the moment of destruction.
    auto* gone = new CardArt(clock, drawer.draw());
    drawer.held = QStringLiteral("tourLatefalse");
    gone->show(EditStyle::tour, QStringLiteral("Late"), false);
    clock.advance(100ms);
    ASSERT_TRUE(pumpUntil([&] { return drawer.calls() == 1; }));
    // Released but not yet handed back: the model goes before its result.
    drawer.release.set_value();
    delete gone;
    // Checked with no pumping in between: the destructor itself has to wait until the drawing
    // function has run through. A result still queued would be delivered in the rounds below,
    // after its receiver is gone.
    EXPECT_EQ(drawer.finished, 1);
    for (int i = 0; i < 20; ++i)
        QCoreApplication::processEvents();
}

// The engine's own artwork at the preview's sizes.
TEST(CardArtPictures, CardsAndThumbnailsComeAtTheirReducedSizes)
{
    const std::optional<QImage> landscape = cardart::card(EditStyle::tour, QStringLiteral("My tour"), false);
    const std::optional<QImage> portrait = cardart::card(EditStyle::launch, QStringLiteral("My tour"), true);
    const std::optional<QImage> thumbnail = cardart::thumbnail(EditStyle::lesson);
    ASSERT_TRUE(landscape && portrait && thumbnail);
    // Fractions round up: 475.2 becomes 476 and, for the thumbnail, 198.4 becomes 199.
    EXPECT_EQ(landscape->size(), QSize(845, 476)); // 844.8 × 475.2, whole pixels
    EXPECT_EQ(portrait->size(), QSize(476, 845));
    EXPECT_EQ(thumbnail->size(), QSize(352, 199)); // 352 × 198.4

    // An empty title is the style's art alone, never a card without words.
    const std::optional<QImage> empty = cardart::picture(EditStyle::lesson, QString(), false);
    ASSERT_TRUE(empty);
    EXPECT_EQ(*empty, *thumbnail);
    // The words are drawn.
    const std::optional<QImage> other = cardart::card(EditStyle::tour, QStringLiteral("Another"), false);
    ASSERT_TRUE(other);
    // Style and orientation are the same, so only the title can make the two differ.
    EXPECT_NE(*other, *landscape);
}
