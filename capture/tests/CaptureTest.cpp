#include "capture/CameraPreview.h"
#include "capture/CaptureEngine.h"
#include "capture/CaptureProblem.h"

#include <QCoroTask>

#include <gtest/gtest.h>

using namespace molvik;

namespace {
// Runs a task that completes without suspending and returns its failure text.
QCoro::Task<> catchProblem(QCoro::Task<> task, QString& message)
{
    try {
        co_await std::move(task);
        message = QStringLiteral("no error");
    } catch (const CaptureProblem& e) {
        message = e.message();
    }
}

QString failureOf(QCoro::Task<> task)
{
    QString message;
    auto run = catchProblem(std::move(task), message);
    EXPECT_TRUE(run.isReady());
    return message;
}
} // namespace

TEST(CaptureEngine, EveryOperationFailsWithAPlainSentence)
{
    CaptureEngine engine;
    bool prepared = false;
    auto before = [&]() -> QCoro::Task<> {
        prepared = true;
        co_return;
    };
    EXPECT_EQ(failureOf(engine.start({}, std::nullopt, false, true, false, "/nonexistent/out.mp4", std::nullopt,
                                     true, CameraShape::circle, before)),
              "Screen recording is not available yet.");
    EXPECT_FALSE(prepared);
    EXPECT_EQ(engine.recording(), nullptr);
    EXPECT_EQ(failureOf(engine.refresh()), "No displays are available to capture.");
    EXPECT_TRUE(engine.displays().empty());
    EXPECT_EQ(failureOf(engine.screenshot({}, std::nullopt, "/nonexistent/shot.png")),
              "Screenshots are not available yet.");
    EXPECT_EQ(failureOf(engine.stop()), "There’s no active recording to stop.");
}

TEST(CameraPreview, StartingReportsTheFailureOnceAndRepeatsDoNothing)
{
    CameraPreview preview;
    std::vector<QString> failures;
    preview.onFailure = [&](std::exception_ptr error) {
        try {
            std::rethrow_exception(error);
        } catch (const CaptureProblem& e) {
            failures.push_back(e.message());
        }
    };
    preview.setActive(true);
    preview.setActive(true);
    EXPECT_EQ(failures, std::vector<QString>{"The camera is not available yet."});
    EXPECT_FALSE(preview.running());
    EXPECT_FALSE(preview.pending());
    auto settle = preview.settle();
    EXPECT_TRUE(settle.isReady());
    preview.setActive(false);
    EXPECT_EQ(preview.requested(), false);
}

TEST(CameraShape, RawValuesRoundTrip)
{
    for (auto shape : {CameraShape::circle, CameraShape::rounded, CameraShape::square})
        EXPECT_EQ(cameraShape(rawValue(shape)), shape);
    EXPECT_FALSE(cameraShape("oval"));
}
