#include "capture/CameraPreview.h"
#include "capture/CameraShape.h"
#include "capture/CaptureProblem.h"

#include <QCoroTask>

#include <gtest/gtest.h>

using namespace molvik;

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
