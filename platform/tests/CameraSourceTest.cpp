/*
 * Checks how camera frames turn into RGB images and how opening a camera fails. The frame test
 * stores one colour in three memory layouts and expects the same pixels from each. The opening
 * tests run the task from open() to its end with finish() and look at the reason carried by
 * CameraUnavailable, both for a camera used in the process and for one reached through a loaded
 * module.
 */
#include "platform/CameraSource.h"
#include "platform/linux/CameraModule.h"
#include "platform/linux/QtCameraSource.h"
#include "testsupport/Await.h"
#include "testsupport/ManualClock.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <vector>

using namespace molvik;
using namespace molvik::test;

TEST(CameraFrame, PicturesOfEveryLayoutReadAsRgb)
{
    // 2×2 pictures of one colour each: white, black and a studio-range red.
    struct Case {
        const char* name;
        // One studio-range sample for the whole picture: luma runs from 16 to 235, and chroma is
        // neutral at 128.
        int y, u, v;
        QRgb expected;
    };
    const Case colours[] = {
        {"white", 235, 128, 128, qRgb(255, 255, 255)},
        {"black", 16, 128, 128, qRgb(0, 0, 0)},
        {"red", 81, 90, 240, qRgb(255, 0, 0)},
    };
    for (const Case& c : colours) {
        SCOPED_TRACE(c.name);
        // YUYV packs two pixels into four bytes, Y U Y V, so the 2×2 picture is two rows of four
        // bytes.
        std::vector<uchar> packed = {uchar(c.y), uchar(c.u), uchar(c.y), uchar(c.v),
                                     uchar(c.y), uchar(c.u), uchar(c.y), uchar(c.v)};
        std::vector<uchar> luma(4, uchar(c.y));
        // In the 4:2:0 layouts one pair of chroma samples serves all four pixels.
        std::vector<uchar> chroma = {uchar(c.u), uchar(c.v)};
        std::vector<uchar> u = {uchar(c.u)};
        std::vector<uchar> v = {uchar(c.v)};

        CameraFrame yuyv;
        yuyv.format = CameraFrame::Format::yuyv;
        yuyv.size = {2, 2};
        // The frames hold pointers into the vectors above, which therefore have to live until
        // image() has run.
        yuyv.planes = {packed.data(), nullptr, nullptr};
        yuyv.strides = {4, 0, 0};
        // Copied for the size; format, planes and strides are all replaced. The chroma stride is
        // 2, one interleaved U and V pair.
        CameraFrame nv12 = yuyv;
        nv12.format = CameraFrame::Format::nv12;
        nv12.planes = {luma.data(), chroma.data(), nullptr};
        nv12.strides = {2, 2, 0};
        CameraFrame planar = yuyv;
        planar.format = CameraFrame::Format::yuv420;
        planar.planes = {luma.data(), u.data(), v.data()};
        planar.strides = {2, 1, 1};

        for (const CameraFrame& frame : {yuyv, nv12, planar}) {
            const QImage image = frame.image();
            for (int y = 0; y < 2; ++y)
                for (int x = 0; x < 2; ++x) {
                    const QRgb pixel = image.pixel(x, y);
                    // Two steps of slack allow for rounding. With the usual BT.601 factors, red
                    // comes to 1.164 * 65 + 1.596 * 112, about 254.4 rather than 255.
                    EXPECT_NEAR(qRed(pixel), qRed(c.expected), 2);
                    EXPECT_NEAR(qGreen(pixel), qGreen(c.expected), 2);
                    EXPECT_NEAR(qBlue(pixel), qBlue(c.expected), 2);
                }
        }
    }
    // A frame with nothing set gives a null image.
    EXPECT_TRUE(CameraFrame().image().isNull());
}

TEST(QtCameraSource, WithoutACameraOpeningSaysSoAtOnce)
{
    // A device that does not exist counts as not busy.
    EXPECT_FALSE(videoDeviceBusy("/dev/video-none"));
    // Device nodes are listed just with the System filter; without it the list would be empty even
    // with a camera attached.
    const QStringList devices = QDir(QStringLiteral("/dev")).entryList({QStringLiteral("video*")}, QDir::System);
    if (!devices.isEmpty()) {
        // A real camera: what can be checked without holding it open is
        // that asking whether it is busy neither fails nor takes it.
        for (const QString& device : devices) {
            const QByteArray path = "/dev/" + QFile::encodeName(device);
            const bool first = videoDeviceBusy(path);
            EXPECT_EQ(videoDeviceBusy(path), first) << device.toStdString();
        }
        // What follows expects no camera, so it cannot run on a machine that has one.
        return;
    }
    ManualClock clock;
    QtCameraSource inProcess(clock);
    // The same backend through its module, as the application reaches it:
    // the module's failure comes through as its own.
    ModuleCameraSource module(clock, QStringLiteral(MOLVIK_CAMERA_MODULE));
    // Both pointers are cast to the base class because a braced list in a range loop needs one
    // common type.
    for (CameraSource* camera : {static_cast<CameraSource*>(&inProcess), static_cast<CameraSource*>(&module)}) {
        try {
            finish(camera->open({640, 480}));
            // Reached if the opening succeeds, which would otherwise let the test pass without
            // checking anything.
            ADD_FAILURE() << "opened";
        } catch (const CameraUnavailable& e) {
            // No camera present is reported as missing, unlike the module that cannot be loaded in
            // the next test, which is reported as failed.
            EXPECT_EQ(e.reason(), CameraUnavailable::Reason::missing);
            EXPECT_EQ(e.message(), "Connect a camera or turn the camera off.");
        }
    }
}

TEST(ModuleCameraSource, AModuleThatCannotBeLoadedFailsTheOpening)
{
    ManualClock clock;
    ModuleCameraSource camera(clock, QStringLiteral("/nonexistent/molvik/camera.so"));
    // A second attempt on the same object must fail in the same way as the first.
    for (int attempt = 0; attempt < 2; ++attempt) {
        try {
            finish(camera.open());
            ADD_FAILURE() << "opened";
        } catch (const CameraUnavailable& e) {
            EXPECT_EQ(e.reason(), CameraUnavailable::Reason::failed);
        }
    }
}
