/*
 * Follows the drag of an application bundle from its URL to the finished drag. PermissionAppFile
 * accepts or refuses a URL, AppDragGesture turns a press and its moves into at most one start, and
 * AppDragView joins the two into a QDrag. A recording subclass catches that drag, so no real drag
 * loop runs.
 */
#include "setup/AppDrag.h"

#include <QDrag>
#include <QMimeData>
#include <QTest>

#include <gtest/gtest.h>

using namespace molvik;

TEST(AppDrag, OnlyApplicationBundlesQualify)
{
    struct Case {
        QUrl url;
        std::optional<QString> path;
    };
    // The ending matches in lower or upper case and keeps its spelling, while the path is cleaned:
    // /opt/x/./y/../Molvik.app becomes /opt/x/Molvik.app. The https URL is refused although it
    // ends in .app.
    const Case cases[] = {
        {QUrl::fromLocalFile("/Applications/Molvik.app"), "/Applications/Molvik.app"},
        {QUrl::fromLocalFile("/Applications/Molvik.APP"), "/Applications/Molvik.APP"},
        {QUrl::fromLocalFile("/opt/x/./y/../Molvik.app"), "/opt/x/Molvik.app"},
        {QUrl::fromLocalFile("/Applications/Molvik.apps"), std::nullopt},
        {QUrl::fromLocalFile("/usr/bin/molvik"), std::nullopt},
        {QUrl("https://example.com/Molvik.app"), std::nullopt},
        {QUrl(), std::nullopt},
    };
    for (const auto& c : cases) {
        const auto app = PermissionAppFile::fromUrl(c.url);
        ASSERT_EQ(app.has_value(), c.path.has_value()) << c.url.toString().toStdString();
        if (app) {
            EXPECT_EQ(app->url, QUrl::fromLocalFile(*c.path));
        }
    }
    // A program outside a bundle offers nothing to drag.
    EXPECT_FALSE(PermissionAppFile::running());
}

TEST(AppDrag, OnePressStartsAtMostOneDragAfterThreePoints)
{
    AppDragGesture g;
    EXPECT_FALSE(g.move({5, 5}, true)) << "no press";
    g.press({10, 10});
    EXPECT_FALSE(g.move({12, 10}, true));
    EXPECT_FALSE(g.move({10, 10}, false)) << "nothing to drag";
    EXPECT_TRUE(g.start());
    // Exactly three points from the press is enough. The shorter move and the one with nothing to
    // drag did not use up the press.
    EXPECT_TRUE(g.move({13, 10}, true));
    EXPECT_FALSE(g.start());
    EXPECT_FALSE(g.move({30, 30}, true));

    g.press({0, 0});
    g.release();
    EXPECT_FALSE(g.start());
    EXPECT_FALSE(g.move({10, 10}, true));

    g.press({0, 0});
    EXPECT_TRUE(g.move({2, 3}, true)) << "diagonal distance above three";
}

namespace {
struct RecordingDragView : AppDragView {
    QList<QStringList> formats;
    QList<QList<QUrl>> urls;
    void runDrag(QDrag* drag) override
    {
        formats << drag->mimeData()->formats();
        urls << drag->mimeData()->urls();
        // The drag is never executed here, so it is freed by hand, after the copies are taken: its
        // mime data goes with it.
        delete drag;
    }
};
} // namespace

TEST(AppDrag, TheDragCarriesOnlyTheFileUrl)
{
    RecordingDragView view;
    view.resize(150, 60);
    view.setApp(PermissionAppFile::fromUrl(QUrl::fromLocalFile("/Applications/Molvik.app")));
    EXPECT_EQ(view.cursor().shape(), Qt::OpenHandCursor);
    QTest::mousePress(&view, Qt::LeftButton, {}, QPoint(20, 20));
    QMouseEvent small(QEvent::MouseMove, QPointF(21, 21), QPointF(21, 21), Qt::NoButton, Qt::LeftButton, {});
    QApplication::sendEvent(&view, &small);
    EXPECT_TRUE(view.urls.isEmpty());
    QMouseEvent far(QEvent::MouseMove, QPointF(40, 20), QPointF(40, 20), Qt::NoButton, Qt::LeftButton, {});
    QApplication::sendEvent(&view, &far);
    // The same move again, still under one press, must not start a second drag.
    QApplication::sendEvent(&view, &far);
    ASSERT_EQ(view.urls.size(), 1);
    EXPECT_EQ(view.urls[0], QList<QUrl>{QUrl::fromLocalFile("/Applications/Molvik.app")});
    EXPECT_EQ(view.formats[0], QStringList{"text/uri-list"});

    // Without an application presses are recorded but nothing starts.
    view.setApp(std::nullopt);
    QTest::mousePress(&view, Qt::LeftButton, {}, QPoint(20, 20));
    QApplication::sendEvent(&view, &far);
    EXPECT_EQ(view.urls.size(), 1);
}
