/*
 * Checks how the app bar turns an installed desktop entry into an app that can be launched and has
 * an icon. Two cases run on a fake desktop: one for the table that ranks entries and for
 * completions that arrive through the event queue, one for the hooks installed on a RemoteApps
 * model. The last case writes real entries and images into temporary folders, runs again in a
 * process whose environment points there, and compares raw pixels and the trace left by the
 * launched command.
 */
#include "remote/mac/host/MacAppBar.h"

#include "platform/linux/X11DesktopApps.h"
#include "testsupport/EventLoop.h"
#include "testsupport/FakeDesktopApps.h"
#include "testsupport/ManualClock.h"
#include "testsupport/OwnProcess.h"
#include "testsupport/TempFolder.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QImage>

#include <gtest/gtest.h>

using namespace molvik;
using remote::RemoteApp;
using remote::RemoteApps;

namespace {

// Whether a completion came, after the turn it was queued on.
struct Completion {
    std::optional<bool> result;
    std::function<void(bool)> callback()
    {
        // Captures this, so the Completion has to stay in place until the callback has run or been
        // dropped.
        return [this](bool ok) { result = ok; };
    }
};

QByteArray png(const QImage& image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

} // namespace

TEST(MacAppBar, TheTablePicksTheFirstInstalledEntry)
{
    test::FakeDesktopApps desktop;
    // Dolphin comes before Nautilus here, yet Nautilus is launched below: the table's order
    // decides, not the order of the installed ids.
    desktop.installedIds = {"org.kde.dolphin", "org.gnome.Nautilus", "com.slack.Slack", "galculator"};
    const MacAppBar bar(desktop);
    EXPECT_EQ(bar.installed(), (std::vector<RemoteApp>{RemoteApp::finder, RemoteApp::calculator, RemoteApp::slack}));
    EXPECT_TRUE(MacAppBar::entries(RemoteApp::safari).isEmpty()) << "no counterpart here";
    EXPECT_EQ(MacAppBar::entries(RemoteApp::zoom).front(), "Zoom");

    Completion opened;
    bar.open(RemoteApp::finder, opened.callback());
    EXPECT_FALSE(opened.result) << "never before the call returns";
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(opened.result, true);
    EXPECT_EQ(desktop.launched, std::vector<QString>{"org.gnome.Nautilus"}) << "the first of the table installed";

    // Nothing for mail is installed. The completion still comes, with false, and the number of
    // launches stays at one.
    Completion absent;
    bar.open(RemoteApp::mail, absent.callback());
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(absent.result, false);
    EXPECT_EQ(desktop.launched.size(), 1u);
    EXPECT_EQ(bar.icon(RemoteApp::mail), std::nullopt);
}

TEST(MacAppBar, ServesTheHostHooksOnlyWhileAllowed)
{
    test::FakeDesktopApps desktop;
    desktop.installedIds = {"code"};
    test::ManualClock clock;
    RemoteApps model(clock);
    bool allowed = false;
    // The app bar is a temporary, gone at the end of this statement, while the model goes on using
    // the hooks, so these must not refer back to it. The predicate reads allowed by reference,
    // which lets the later change take effect without serving again.
    MacAppBar(desktop).serve(model, [&] { return allowed; });
    EXPECT_TRUE(model.catalog().empty());
    Completion refused;
    model.launch(RemoteApp::code, refused.callback());
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(refused.result, false);
    EXPECT_TRUE(desktop.launched.empty());
    allowed = true;
    EXPECT_EQ(model.catalog(), std::vector<RemoteApp>{RemoteApp::code});
}

// The entries and icons of a data folder of the test's own; the case runs in
// a process of its own, since GIO and Qt read the data folders once.
static void writeDesktop(const test::TempFolder& home, const test::TempFolder& elsewhere)
{
    // Launching this entry creates the file "launched" in the folder, which the test waits for.
    home.write("applications/org.gnome.Calculator.desktop",
               "[Desktop Entry]\nType=Application\nName=Calculator\nIcon=molvik-test-calculator\nExec=/usr/bin/touch \"" +
                   home.file("launched").toUtf8() + "\"\n");
    // A Flatpak's exported entry is a link, and counts.
    elsewhere.write("code.desktop", "[Desktop Entry]\nType=Application\nName=Code\nExec=/bin/true\n");
    // The target lies outside the applications folder, so the link is what makes the entry
    // visible.
    EXPECT_TRUE(QFile::link(elsewhere.file("code.desktop"), home.file("applications/com.visualstudio.code.desktop")));
    // Green above, half-clear red below: rows come top first.
    QImage drawn(32, 32, QImage::Format_ARGB32);
    drawn.fill(QColor(255, 0, 0, 128));
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 32; ++x)
            drawn.setPixelColor(x, y, QColor(0, 255, 0));
    const QString picture = home.write("pictures/zoom.png", png(drawn));
    home.write("applications/Zoom.desktop",
               "[Desktop Entry]\nType=Application\nName=Zoom\nIcon=" + picture.toUtf8() + "\nExec=/bin/true\n");
    home.write("icons/hicolor/index.theme",
               "[Icon Theme]\nName=Hicolor\nDirectories=64x64/apps\n\n[64x64/apps]\nSize=64\nType=Fixed\n");
    QImage square(64, 64, QImage::Format_ARGB32);
    square.fill(QColor(0, 0, 255));
    home.write("icons/hicolor/64x64/apps/molvik-test-calculator.png", png(square));
}

TEST(MacAppBar, OnADesktopOfEntriesAndIcons)
{
    const QString given = qEnvironmentVariable("MOLVIK_APP_BAR_HOME");
    // Without the variable this is the outer run, which fills the folders and passes their paths
    // on. With it set, the process skips this block and runs the checks below.
    if (given.isEmpty()) {
        test::TempFolder home;
        test::TempFolder elsewhere;
        writeDesktop(home, elsewhere);
        QProcessEnvironment extra;
        extra.insert("XDG_DATA_HOME", home.path());
        // A folder that is not created here, which keeps the machine's own entries out of the
        // expected list.
        extra.insert("XDG_DATA_DIRS", elsewhere.file("none"));
        extra.insert("MOLVIK_APP_BAR_HOME", home.path());
        test::ranInOwnProcess(extra);
        return;
    }
    X11DesktopApps desktop;
    const MacAppBar bar(desktop);
    EXPECT_EQ(bar.installed(), (std::vector<RemoteApp>{RemoteApp::calculator, RemoteApp::code, RemoteApp::zoom}));

    const std::optional<QByteArray> themed = bar.icon(RemoteApp::calculator);
    ASSERT_TRUE(themed);
    // 64 x 64 pixels of 4 bytes make 16384, with 256 bytes to a row.
    ASSERT_EQ(themed->size(), 16384);
    EXPECT_EQ(themed->sliced(0, 4), QByteArray("\x00\x00\xff\xff", 4)) << "red, green, blue, alpha";
    const std::optional<QByteArray> file = bar.icon(RemoteApp::zoom);
    ASSERT_TRUE(file);
    ASSERT_EQ(file->size(), 16384);
    // Row 8, column 32. The picture of 32 rows is scaled to 64, so its 16 green rows cover rows 0
    // to 31, and row 56 below lies in the red half.
    EXPECT_EQ(file->sliced(8 * 256 + 32 * 4, 4), QByteArray("\x00\xff\x00\xff", 4)) << "the top half";
    const QByteArray below = file->sliced(56 * 256 + 32 * 4, 4);
    // 255 x 128 / 255 is 128. The tolerance of 2 leaves room for rounding.
    EXPECT_NEAR(quint8(below[0]), 128, 2) << "premultiplied red at half alpha";
    EXPECT_EQ(quint8(below[1]), 0);
    EXPECT_NEAR(quint8(below[3]), 128, 2);
    EXPECT_EQ(bar.icon(RemoteApp::code), std::nullopt) << "an entry without an icon gives none";
    EXPECT_EQ(bar.icon(RemoteApp::finder), std::nullopt);

    Completion opened;
    bar.open(RemoteApp::calculator, opened.callback());
    const QString mark = given + "/launched";
    // The command creates its file in its own time, so the completion alone would not prove that
    // it is there.
    EXPECT_TRUE(test::pumpUntil([&] { return opened.result.has_value() && QFileInfo::exists(mark); }));
    EXPECT_EQ(opened.result, true);
}
