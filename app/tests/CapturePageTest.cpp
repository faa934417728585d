/*
 * Drives the capture page over a studio built by the shared fixture and checks both directions:
 * clicks on its widgets change the model, and changes to the model show in the widgets without the
 * page being rebuilt. The first test needs neither widget nor studio, as it calls the free
 * functions that turn state into labels, symbols and overlay choices. The fixture tests start with
 * every permission granted, and the one about denied access takes the camera's back. The last test
 * builds its own page for each case, because the answer depends on the X server the studio
 * captures from.
 */
#include "app/ActionStyle.h"
#include "app/RecorderHost.h"
#include "app/pages/CapturePage.h"
#include "app/tests/StudioFixture.h"
#include "capture/CameraViewfinder.h"
#include "capture/CaptureEngine.h"
#include "platform/linux/X11ScreenSource.h"
#include "testsupport/media/Services.h"

#include <QAbstractButton>
#include <QLabel>
#include <QScopeGuard>
#include <QMenu>
#include <QTest>
#include <QToolButton>

using namespace molvik;
using namespace molvik::test;

namespace {

// The page holds a reference to the studio. As a member of the derived struct it is destroyed
// before the base fixture's members, so it never outlives the studio through member order.
struct CapturePageTest : StudioFixture {
    std::unique_ptr<CapturePage> page;
    void SetUp() override
    {
        // The studio has to exist first, since the page's constructor dereferences it. Permissions
        // are granted before the page is built, so it starts with nothing refused.
        make();
        permissions->allowAll();
        page = std::make_unique<CapturePage>(*studio);
        page->show();
    }
    // The page's widgets show what the model says once it announces.
    bool shown(QWidget* w) const { return w->isVisibleTo(page.get()); }
};

} // namespace

TEST(CapturePageModel, TextsFollowTheModel)
{
    const DisplayScreen built = screen(7, QRect(0, 0, 1512, 982));
    EXPECT_EQ(capturepage::displayLabel(built), "Screen 7");
    EXPECT_EQ(capturepage::displayLabel(std::nullopt), "Choose display");
    EXPECT_EQ(capturepage::sizeText(built, false), QStringLiteral("1512 × 982 px"));
    // The second argument says that an area is recorded instead of the whole display. The
    // display's size would then be misleading, so there is no text even though a display is known.
    EXPECT_EQ(capturepage::sizeText(built, true), std::nullopt);
    EXPECT_EQ(capturepage::sizeText(std::nullopt, false), std::nullopt);

    // All four combinations are listed because only one differs: the presenter setting without a
    // camera must still read "Start recording".
    const std::tuple<bool, bool, const char*> records[] = {
        {false, false, "Start recording"},
        {false, true, "Start recording"},
        {true, false, "Start recording"},
        {true, true, "Record both angles"},
    };
    for (const auto& [camera, presenter, label] : records)
        EXPECT_EQ(capturepage::recordLabel(camera, presenter), label) << camera << presenter;

    EXPECT_EQ(capturepage::previewButton(false), (capturepage::PreviewButton{"Preview screen", "eye"}));
    EXPECT_EQ(capturepage::previewButton(true), (capturepage::PreviewButton{"Hide snapshot", "eye.slash"}));
    // The argument is whether the controls are dismissed now, and the texts name what a click
    // would do. So true gives "Show…" and false gives "Hide…".
    EXPECT_EQ(capturepage::controlsToggle(true).symbol, "menubar.arrow.up.rectangle");
    EXPECT_EQ(capturepage::controlsToggle(true).help, "Show recording controls under the camera");
    EXPECT_EQ(capturepage::controlsToggle(false).name, "Hide recording controls");
}

TEST_F(CapturePageTest, TheCameraOverlayOffersThePreviewThenShowsIt)
{
    using capturepage::Overlay;
    EXPECT_EQ(capturepage::overlay(*studio), Overlay::none);
    // Assigning the camera does not arm its preview, so the overlay stops at the button. The click
    // below arms it, and only then does a viewfinder exist.
    studio->assignCamera(true);
    EXPECT_EQ(capturepage::overlay(*studio), Overlay::showCamera);
    EXPECT_TRUE(shown(page->showCameraButton()));
    QTest::mouseClick(page->showCameraButton(), Qt::LeftButton);
    EXPECT_TRUE(studio->previewArmed());
    EXPECT_EQ(capturepage::overlay(*studio), Overlay::viewfinder);
    ASSERT_TRUE(page->viewfinder());
    EXPECT_FALSE(shown(page->showCameraButton()));

    // With the controls strip showing the armed preview, the page leaves it to them.
    studio->setCaptureWindowVisible(true);
    // Without this check the next expectation could pass for another reason than the recorder
    // strip being up.
    ASSERT_TRUE(studio->showsRecorder());
    EXPECT_EQ(capturepage::overlay(*studio), Overlay::none);
    // Each condition is undone before the next is tried, so every Overlay::none below comes from
    // the one state just set.
    studio->setCaptureWindowVisible(false);

    studio->setSettings(true);
    EXPECT_EQ(capturepage::overlay(*studio), Overlay::none);
    studio->setSettings(false);
    studio->setState(Studio::State::recording());
    EXPECT_EQ(capturepage::overlay(*studio), Overlay::none);
    studio->setState(Studio::State::idle());
}

TEST_F(CapturePageTest, TheViewfinderTurnsTheCameraOffEntirely)
{
    // Unlike assignCamera in the test above, setCamera leads straight to a viewfinder, with no
    // click on the button in between.
    studio->setCamera(true);
    ASSERT_TRUE(page->viewfinder());
    // Takes the first tool button found in the viewfinder. A second one added there could make
    // this click something other than the off button.
    auto* off = page->viewfinder()->findChild<QToolButton*>();
    ASSERT_TRUE(off);
    QTest::mouseClick(off, Qt::LeftButton);
    EXPECT_FALSE(studio->camera());
    EXPECT_FALSE(studio->previewArmed());
    EXPECT_FALSE(shown(page->shapePicker()));
}

TEST_F(CapturePageTest, AreaAndDisplayChoices)
{
    EXPECT_EQ(page->sizeLabel()->text(), "1440 × 900 px");
    EXPECT_TRUE(shown(page->sizeLabel()));
    QTest::mouseClick(page->areaButton(true), Qt::LeftButton);
    EXPECT_TRUE(studio->region());
    EXPECT_FALSE(shown(page->sizeLabel())) << "an area has no size yet";
    EXPECT_TRUE(page->areaButton(true)->isChecked());
    QTest::mouseClick(page->areaButton(false), Qt::LeftButton);
    EXPECT_FALSE(studio->region());

    // A still is put in place only so that choosing the other display has something to drop.
    studio->setPreview(QImage(16, 10, QImage::Format_RGB32));
    // Emitting the signal stands in for opening the menu: whatever the page does on opening is
    // done before the actions are read, and no popup appears.
    page->displayMenu()->aboutToShow();
    const QList<QAction*> items = page->displayMenu()->actions();
    ASSERT_EQ(items.size(), 2);
    EXPECT_TRUE(items[0]->isChecked());
    items[1]->trigger();
    EXPECT_EQ(studio->displayID(), 9u);
    EXPECT_FALSE(studio->preview()) << "another display drops the shown preview";
    EXPECT_EQ(page->displayButton()->property("label").toString(), "Screen 9");
    EXPECT_EQ(page->sizeLabel()->text(), "1280 × 800 px");

    // Unplugged: the model falls back to the first screen, or to none.
    displays = {screen(7)};
    // Display 9 was chosen and is gone from the list, so the model has to settle on 7. With the
    // list empty it has no display, and the size label goes too.
    studio->updateScreens();
    EXPECT_EQ(page->displayButton()->property("label").toString(), "Screen 7");
    displays.clear();
    studio->updateScreens();
    EXPECT_EQ(page->displayButton()->property("label").toString(), "Choose display");
    EXPECT_FALSE(shown(page->sizeLabel()));
}

TEST_F(CapturePageTest, SwitchesAndShapesWriteTheModel)
{
    EXPECT_TRUE(page->micSwitch()->isChecked());
    // The microphone starts on and the computer's sound starts off, so one click on each has
    // opposite results.
    QTest::mouseClick(page->micSwitch(), Qt::LeftButton);
    EXPECT_FALSE(studio->mic());
    QTest::mouseClick(page->soundSwitch(), Qt::LeftButton);
    EXPECT_TRUE(studio->sound());

    EXPECT_FALSE(shown(page->shapePicker()));
    QTest::mouseClick(page->cameraSwitch(), Qt::LeftButton);
    EXPECT_TRUE(studio->camera());
    EXPECT_TRUE(shown(page->shapePicker()));
    EXPECT_TRUE(shown(page->presenterPicker()));
    EXPECT_TRUE(page->shapeButton(CameraShape::circle)->isChecked());
    QTest::mouseClick(page->shapeButton(CameraShape::square), Qt::LeftButton);
    EXPECT_EQ(studio->cameraShape(), CameraShape::square);
    EXPECT_TRUE(page->shapeButton(CameraShape::square)->isChecked());
    // The shapes exclude each other: choosing the square has to release the circle, which was
    // checked from the start.
    EXPECT_FALSE(page->shapeButton(CameraShape::circle)->isChecked());

    // The camera was switched on above, so this completes the only combination that changes the
    // record button's text.
    studio->setSeparatePresenter(true);
    EXPECT_EQ(page->recordButton()->text(), "Record both angles");

    QTest::mouseClick(page->controlsToggle(), Qt::LeftButton);
    EXPECT_TRUE(studio->controlsDismissed());
    EXPECT_EQ(page->controlsToggle()->toolTip(), "Show recording controls under the camera");
}

TEST_F(CapturePageTest, TheCameraSwitchStaysOffWithoutCameraAccess)
{
    // Access is withdrawn after the page was built. A click flips a checkable switch by itself, so
    // the page has to set it back when the model refuses the camera.
    permissions->statuses[MacPermission::camera] = AccessStatus::settings;
    QTest::mouseClick(page->cameraSwitch(), Qt::LeftButton);
    EXPECT_FALSE(studio->camera());
    EXPECT_FALSE(page->cameraSwitch()->isChecked());
    EXPECT_FALSE(shown(page->showCameraButton()));
}

TEST_F(CapturePageTest, PreviewButtonWhileTheStillIsTaken)
{
    EXPECT_EQ(page->previewButton()->text(), "Preview screen");
    EXPECT_FALSE(shown(page->progress()));
    studio->setPreview(QImage(16, 10, QImage::Format_RGB32));
    EXPECT_EQ(page->previewButton()->text(), "Hide snapshot");
    // With a still present the same button removes it instead of taking another one.
    QTest::mouseClick(page->previewButton(), Qt::LeftButton);
    EXPECT_FALSE(studio->preview());
}

TEST_F(CapturePageTest, TheRecorderHostChoosesTheDisplayAndDropsThePreview)
{
    RecorderPanel::Host host = recorderHost(*studio);
    studio->setPreview(QImage(16, 10, QImage::Format_RGB32));
    // The recorder panel reaches the studio only through these callbacks, so they must have the
    // same effect as the page's own menu, including dropping the still.
    host.actions.chooseDisplay(9);
    EXPECT_EQ(studio->displayID(), 9u);
    EXPECT_FALSE(studio->preview());
    const RecorderState s = host.state();
    EXPECT_EQ(s.displayID, 9u);
    ASSERT_EQ(s.screens.size(), 2u);
    EXPECT_EQ(s.screens[1].name, "Screen 9");
    // The second display lies to the right of the first, which is 1440 wide, hence the x of 1440.
    EXPECT_EQ(host.display()->frame, QRectF(1440, 0, 1280, 800));
}

// A fixture of its own without a ready page: the capture source has to be given to the studio
// before the page is built.
struct CapturePageScreen : StudioFixture {};

TEST_F(CapturePageScreen, SaysWhenTheControlsWillShowInRecordings)
{
    struct Case {
        const char* name;
        QStringList server;
        bool notice;
    };
    const Case cases[] = {{"with Composite", {}, false},
                          {"without Composite", {QStringLiteral("-extension"), QStringLiteral("Composite")}, true}};
    // The other tests keep the display they had.
    const QByteArray display = qgetenv("DISPLAY");
    // Set up before the loop, so the variable is put back however the test is left.
    const auto restore = qScopeGuard([&] { qputenv("DISPLAY", display); });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Declared first in the loop body and therefore destroyed last, after the page and the
        // screen source that use this server. DISPLAY is pointed at it before the source is built.
        XvfbServer x(QSize(640, 480), c.server);
        qputenv("DISPLAY", x.display().toLocal8Bit());
        X11ScreenSource screen;
        make();
        studio->useCapture({&screen, nullptr, nullptr, {}, {}});
        CapturePage page(*studio);
        page.show();
        EXPECT_EQ(page.ownWindowsNotice()->isVisibleTo(&page), c.notice);
        EXPECT_EQ(page.ownWindowsNotice()->text(), "Recording controls will show in the video.");
    }
}
