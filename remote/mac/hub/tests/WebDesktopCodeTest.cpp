/*
 * Checks the web desktop code from both ends: the QR image that WebDesktopCode::code makes, and
 * the dialog that shows it. The first test measures the image for two hosts, has the external
 * zbarimg read it back and then walks its pixels. The second hands the dialog a fake clipboard and
 * file manager, finds its widgets by object name and triggers the share menu, so the fakes record
 * what would otherwise reach the desktop.
 */
#include "remote/mac/hub/WebDesktopCode.h"
#include "testsupport/FakeClipboard.h"
#include "testsupport/FakeFileManager.h"
#include "testsupport/NeedsService.h"
#include "testsupport/TempFolder.h"

#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>
#include <QUuid>

#include <gtest/gtest.h>

using namespace molvik;

namespace {

RemoteMac web(const QString& host)
{
    return RemoteMac(QUuid::createUuid(), QStringLiteral("Desk"), host, RemoteMacRoute::web);
}

// What the camera reads from the image: zbarimg's raw text.
QString decoded(const QImage& image)
{
    test::TempFolder temp;
    const QString file = temp.file("code.png");
    if (!image.save(file))
        return QStringLiteral("<not saved>");
    QProcess zbar;
    zbar.start(QStringLiteral("zbarimg"), {QStringLiteral("--raw"), QStringLiteral("-q"), file});
    // The wait also fails when zbarimg could not start. Either marker text differs from any
    // address, so the comparison in the test fails and prints which step went wrong.
    if (!zbar.waitForFinished(20000) || zbar.exitCode() != 0)
        return QStringLiteral("<not decoded>");
    // zbarimg ends each symbol it reads with a newline, and that one character is cut off.
    return QString::fromUtf8(zbar.readAllStandardOutput()).chopped(1);
}

} // namespace

TEST(WebDesktopCode, EncodesExactlyTheAddressAtLevelMWithAMarginOfFourModulesOfSix)
{
    if (QStandardPaths::findExecutable(QStringLiteral("zbarimg")).isEmpty())
        MOLVIK_NEEDS_SERVICE("zbarimg (zbar-tools) is not installed");
    // The module count tells the level: 16 bytes fit version 1 only at L,
    // 24 bytes fit version 2 at L and M but not Q or H.
    struct Case {
        QString host;
        int modules;
    };
    const Case cases[] = {
        {QStringLiteral("ab.cd.io"), 25},         // "https://ab.cd.io", 16 bytes
        {QStringLiteral("desk.example.com"), 25}, // 24 bytes
    };
    for (const Case& c : cases) {
        const RemoteMac mac = web(c.host);
        const std::optional<QImage> image = WebDesktopCode::code(mac);
        ASSERT_TRUE(image) << c.host.toStdString();
        // Four modules of margin on both sides of 25 make 33, and at six pixels each the image is
        // 198 pixels wide and high.
        EXPECT_EQ(image->size(), QSize((c.modules + 8) * 6, (c.modules + 8) * 6)) << c.host.toStdString();
        EXPECT_EQ(decoded(*image), mac.webURL()->toString(QUrl::FullyEncoded)) << c.host.toStdString();
        // The margin is white, and every module is one colour throughout.
        for (int i = 0; i < image->width(); ++i)
            for (int m = 0; m < 24; ++m)
                ASSERT_EQ(qGray(image->pixel(i, m)), 255) << c.host.toStdString();
        // Steps from module to module and compares the pixels (1,1) to (5,5) on its diagonal with
        // its top left corner.
        for (int y = 0; y < image->height(); y += 6)
            for (int x = 0; x < image->width(); x += 6)
                for (int d = 1; d < 6; ++d)
                    ASSERT_EQ(image->pixel(x + d, y + d), image->pixel(x, y));
    }
}

TEST(WebDesktopCode, OnlyAWebRouteHasACodeAndTheSheetShowsItAt196WithTheLink)
{
    EXPECT_FALSE(WebDesktopCode::code(RemoteMac(QUuid::createUuid(), {}, QStringLiteral("desk.local"),
                                                RemoteMacRoute::network)));

    test::FakeClipboard clipboard;
    test::FakeFileManager files;
    WebDesktopCode sheet(web(QStringLiteral("desk.example.com")), &clipboard, &files);
    auto* code = sheet.findChild<QWidget*>(QStringLiteral("webCode"));
    ASSERT_TRUE(code);
    // The image for this host is 198 pixels wide, so 196 is the widget's own size and not taken
    // from the image.
    EXPECT_EQ(code->size(), QSize(196, 196));
    EXPECT_TRUE(sheet.findChild<QLabel*>(QStringLiteral("scanHint")));
    EXPECT_EQ(sheet.findChild<QLabel*>(QStringLiteral("webAddress"))->text(), "https://desk.example.com");

    auto* share = sheet.findChild<QPushButton*>(QStringLiteral("shareLink"));
    ASSERT_TRUE(share && share->menu());
    const QList<QAction*> actions = share->menu()->actions();
    ASSERT_EQ(actions.size(), 2);
    EXPECT_EQ(actions[0]->text(), "Copy link");
    EXPECT_EQ(actions[1]->text(), "Open in browser");
    actions[0]->trigger();
    actions[1]->trigger();
    // Comparing the whole list also shows that "Open in browser" put nothing on the clipboard.
    EXPECT_EQ(clipboard.texts, QStringList{"https://desk.example.com"});
    ASSERT_EQ(files.links.size(), 1u);
    EXPECT_EQ(files.links[0], QUrl("https://desk.example.com"));

    // Escape closes it as "Done" does.
    sheet.show();
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    // sendEvent delivers the key before it returns, so the dialog can be checked without an event
    // loop.
    QCoreApplication::sendEvent(&sheet, &escape);
    EXPECT_FALSE(sheet.isVisible());
    EXPECT_EQ(sheet.result(), QDialog::Rejected);
}
