/*
 * Checks how a camera preview starts, stops and reports failures, and how the viewfinder follows
 * it. Harness gives the preview scripted feeds that write into one shared log, so tests can
 * compare the exact order of makes, starts and stops. A feed with hold set suspends in
 * setRunning() until release(), which lets a test change its mind halfway. Other cases use the
 * preview's own feed maker with a fake camera.
 */
#include "capture/CameraLayer.h"
#include "capture/CameraPreview.h"
#include "capture/CameraViewfinder.h"
#include "capture/CaptureProblem.h"
#include "testsupport/FakeCameraSource.h"

#include <QCoreApplication>
#include <QCoroSignal>
#include <QToolButton>

#include <gtest/gtest.h>

using namespace molvik;
using namespace molvik::test;

namespace {

// Lets resumed tasks run their course; no time passes.
void turns()
{
    // One resumed task can post further work, so a single pass may not be enough; 20 is a fixed
    // bound, not a wait for quiet.
    for (int i = 0; i < 20; ++i)
        QCoreApplication::processEvents();
}

// A feed whose starts and stops wait until the test lets them go, writing
// down what happened in order.
class ScriptedFeed final : public QObject, public CameraPreviewFeed {
    Q_OBJECT
public:
    ScriptedFeed(std::vector<QString>& log, QString name, bool starts = true)
        : m_log(log), m_name(std::move(name)), m_starts(starts)
    {
    }
    CameraSession& session() override { return m_session; }
    // Logs the request and its completion separately, so a test can see what happens between them.
    // Stopping returns false, and so does a start when m_starts is false, although "started" is
    // still logged.
    QCoro::Task<bool> setRunning(bool running) override
    {
        m_log.push_back(m_name + (running ? " start" : " stop"));
        if (hold) {
            ++waiting;
            co_await qCoro(this, &ScriptedFeed::released);
            --waiting;
        }
        m_log.push_back(m_name + (running ? " started" : " stopped"));
        m_running = running && m_starts;
        co_return bool(m_running);
    }
    // Lets go of the calls suspended now. hold stays set, so a setRunning() that begins as a
    // result suspends again and needs its own release().
    void release()
    {
        Q_EMIT released();
        turns();
    }

    bool hold = false;
    // How many setRunning() calls are suspended at this moment.
    int waiting = 0;

Q_SIGNALS:
    void released();

private:
    std::vector<QString>& m_log;
    QString m_name;
    bool m_starts;
    bool m_running = false;
    CameraSession m_session;
};

struct Harness {
    // Members are destroyed in reverse order, so the preview goes first and the log last; the
    // feeds keep a reference to the log and must not outlive it.
    std::vector<QString> log;
    std::vector<std::shared_ptr<ScriptedFeed>> feeds;
    std::vector<QString> failures;
    bool holdMakes = false;
    bool startsFail = false;
    // Counts change signals seen with a layer present, so a layer that was published and quickly
    // withdrawn still shows up.
    int layersSeen = 0;
    std::unique_ptr<CameraPreview> preview;

    Harness()
    {
        preview = std::make_unique<CameraPreview>([this] { return make(); });
        preview->onFailure = [this](std::exception_ptr error) {
            try {
                std::rethrow_exception(error);
            } catch (const CaptureProblem& e) {
                failures.push_back(e.message());
            } catch (...) {
                // Keeps an unexpected exception type visible: the comparison with the expected
                // messages then fails.
                failures.push_back("other");
            }
        };
        QObject::connect(preview.get(), &Observable::changed, [this] {
            if (preview->layer())
                ++layersSeen;
        });
    }

    QCoro::Task<std::shared_ptr<CameraPreviewFeed>> make()
    {
        // Numbered before it is stored, so the first feed is "feed1". holdMakes and startsFail are
        // read here and affect only feeds made afterwards; a feed already made is held through its
        // own hold.
        auto feed = std::make_shared<ScriptedFeed>(log, QStringLiteral("feed%1").arg(feeds.size() + 1), !startsFail);
        feed->hold = holdMakes;
        feeds.push_back(feed);
        log.push_back(QStringLiteral("make"));
        co_return feed;
    }
    ScriptedFeed& last() { return *feeds.back(); }
};

} // namespace

TEST(CameraPreview, StartsOnceAndPublishesTheLayerWhenLive)
{
    Harness h;
    h.preview->setActive(true);
    h.preview->setActive(true);
    EXPECT_EQ(h.preview->state(), CameraPreview::State::live);
    ASSERT_NE(h.preview->layer(), nullptr);
    EXPECT_EQ(h.feeds.size(), 1u);
    // One make despite two requests. No turns() is needed, because a feed that does not hold
    // completes without suspending.
    EXPECT_EQ(h.log, (std::vector<QString>{"make", "feed1 start", "feed1 started"}));
    h.preview->setActive(false);
    EXPECT_EQ(h.preview->layer(), nullptr);
    EXPECT_EQ(h.preview->state(), CameraPreview::State::off);
    EXPECT_EQ(h.log.back(), "feed1 stopped");

    // Switching off a preview that was never on must not even make a feed.
    Harness idle;
    idle.preview->setActive(false);
    EXPECT_TRUE(idle.log.empty());
    EXPECT_FALSE(idle.preview->pending());
}

TEST(CameraPreview, AStopWhileStartingPublishesNothingAndStopsTheSession)
{
    Harness h;
    h.holdMakes = true;
    h.preview->setActive(true);
    EXPECT_EQ(h.preview->state(), CameraPreview::State::starting);
    h.preview->setActive(false);
    EXPECT_EQ(h.preview->state(), CameraPreview::State::stopping);
    EXPECT_TRUE(h.preview->pending());
    // The session's start comes back after the change of mind.
    h.last().release();
    // The first release completes the start, and the stop that follows is now the one waiting. The
    // second release completes that stop.
    EXPECT_EQ(h.last().waiting, 1);
    h.last().release();
    EXPECT_EQ(h.preview->state(), CameraPreview::State::off);
    EXPECT_EQ(h.layersSeen, 0);
    EXPECT_TRUE(h.failures.empty());
    EXPECT_EQ(h.log, (std::vector<QString>{"make", "feed1 start", "feed1 started", "feed1 stop", "feed1 stopped"}));
}

TEST(CameraPreview, AStartAfterAStopWaitsForTheCameraToBeLetGo)
{
    Harness h;
    h.preview->setActive(true);
    // Set only once the preview is live, so the start has gone through and just the stop is held.
    h.last().hold = true;
    h.preview->setActive(false);
    h.preview->setActive(true);
    EXPECT_EQ(h.preview->state(), CameraPreview::State::starting);
    // The state already says starting, yet no second feed exists: it may be made only after the
    // first has stopped, as the log below confirms.
    EXPECT_EQ(h.feeds.size(), 1u);
    h.last().release();
    EXPECT_EQ(h.preview->state(), CameraPreview::State::live);
    EXPECT_EQ(h.feeds.size(), 2u);
    EXPECT_EQ(h.log, (std::vector<QString>{"make", "feed1 start", "feed1 started", "feed1 stop", "feed1 stopped",
                                           "make", "feed2 start", "feed2 started"}));
    // On, off, on, off in a row ends off with every session stopped.
    h.preview->setActive(false);
    h.preview->setActive(true);
    h.preview->setActive(false);
    turns();
    EXPECT_EQ(h.preview->state(), CameraPreview::State::off);
    EXPECT_TRUE(h.log.back().endsWith("stopped"));
    EXPECT_TRUE(h.failures.empty());
}

TEST(CameraPreview, FailuresAreReportedOnceAndLeaveItOff)
{
    {
        SCOPED_TRACE("no camera");
        FakeCameraSource camera;
        camera.present = false;
        CameraPreview preview(CameraPreview::feedMaker(&camera));
        std::vector<QString> failures;
        preview.onFailure = [&](std::exception_ptr error) {
            try {
                std::rethrow_exception(error);
            } catch (const CaptureProblem& e) {
                failures.push_back(e.message());
            }
        };
        preview.setActive(true);
        EXPECT_EQ(failures, std::vector<QString>{"Connect a camera or turn the camera off."});
        // With the request withdrawn, the next setActive(true) counts as a new one instead of a
        // repeat.
        EXPECT_FALSE(preview.requested());
        // The next request tries again.
        camera.present = true;
        preview.setActive(true);
        EXPECT_EQ(preview.state(), CameraPreview::State::live);
    }
    {
        SCOPED_TRACE("session did not start");
        Harness h;
        h.startsFail = true;
        h.preview->setActive(true);
        EXPECT_EQ(h.failures, std::vector<QString>{CameraPreview::kDidNotStart});
        EXPECT_FALSE(h.preview->requested());
        // A feed whose start returned false is still stopped.
        EXPECT_EQ(h.log.back(), "feed1 stopped");
    }
}

TEST(CameraPreview, AnInterruptedSessionSwitchesThePreviewOffOnce)
{
    Harness h;
    h.preview->setActive(true);
    Q_EMIT h.last().session().interrupted();
    // The second signal must not add a second failure.
    Q_EMIT h.last().session().interrupted();
    turns();
    EXPECT_EQ(h.preview->layer(), nullptr);
    EXPECT_FALSE(h.preview->requested());
    EXPECT_EQ(h.failures, std::vector<QString>{"Camera preview stopped. Check the camera and turn it on again."});

    // A feed that was replaced is not listened to.
    h.failures.clear();
    h.preview->setActive(true);
    // The harness still holds the replaced feed, so its session exists and can signal.
    ScriptedFeed& old = *h.feeds[0];
    Q_EMIT old.session().interrupted();
    turns();
    EXPECT_TRUE(h.failures.empty());
    EXPECT_EQ(h.preview->state(), CameraPreview::State::live);
}

TEST(CameraPreview, TheRealFeedShowsFramesAndLetsTheCameraGoWhenTheDeviceDisappears)
{
    FakeCameraSource camera;
    CameraPreview preview(CameraPreview::feedMaker(&camera));
    std::vector<QString> failures;
    preview.onFailure = [&](std::exception_ptr error) {
        try {
            std::rethrow_exception(error);
        } catch (const CaptureProblem& e) {
            failures.push_back(e.message());
        }
    };
    // Built before the preview is switched on: the name is "Starting camera" whenever there is no
    // layer, and so it is again after the device disappears.
    CameraViewfinder viewfinder(preview, CameraShape::rounded, [] {});
    EXPECT_FALSE(viewfinder.showsLive());
    EXPECT_EQ(viewfinder.accessibleName(), "Starting camera");
    preview.setActive(true);
    ASSERT_NE(preview.layer(), nullptr);
    EXPECT_TRUE(viewfinder.showsLive());
    EXPECT_EQ(viewfinder.accessibleName(), "Live camera preview");
    camera.frame();
    turns();
    EXPECT_EQ(preview.layer()->framesShown(), 1);

    camera.disappear();
    turns();
    EXPECT_EQ(preview.layer(), nullptr);
    EXPECT_EQ(viewfinder.accessibleName(), "Starting camera");
    EXPECT_EQ(failures, std::vector<QString>{CameraPreview::kStopped});
    // Reporting the failure is not enough; the device must have been let go as well.
    EXPECT_FALSE(camera.isOpen());
}

TEST(CameraViewfinder, TheTurnOffButtonRunsTurnOff)
{
    CameraPreview preview;
    int turnedOff = 0;
    // The preview is never switched on here: the test covers only that a click runs the given
    // callback, once.
    CameraViewfinder viewfinder(preview, CameraShape::circle, [&] { ++turnedOff; });
    EXPECT_EQ(viewfinder.turnOffButton()->toolTip(), "Turn camera off");
    viewfinder.turnOffButton()->click();
    EXPECT_EQ(turnedOff, 1);
}

#include "CameraPreviewTest.moc"
