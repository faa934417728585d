/*
 * Checks that each camera shape turns into its raw value and back unchanged, and that an unknown
 * word gives no shape.
 */
#include "capture/CameraPreview.h"
#include "capture/CameraShape.h"
#include "capture/CaptureProblem.h"

#include <QCoroTask>

#include <gtest/gtest.h>

using namespace molvik;

TEST(CameraShape, RawValuesRoundTrip)
{
    for (auto shape : {CameraShape::circle, CameraShape::rounded, CameraShape::square})
        EXPECT_EQ(cameraShape(rawValue(shape)), shape);
    EXPECT_FALSE(cameraShape("oval"));
}
