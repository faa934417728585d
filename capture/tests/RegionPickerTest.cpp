/*
 * Tests the region picker at two levels. The region functions are checked as plain geometry on
 * fixed numbers; RegionPicker is awaited first in this process, with finish() and a cancel token
 * in place of the user, and then in a probe program on a private X server driven through XTest. In
 * process, the nested optional in Answer separates "not answered yet" from "answered with no
 * area". On X the two sides keep step by printed lines, and "ready" must be read before any input
 * is sent.
 */
#include "capture/RegionPicker.h"
#include "capture/tests/XTestInput.h"
#include "platform/Cancel.h"
#include "testsupport/EventLoop.h"
#include "testsupport/media/Services.h"

#include <QGuiApplication>
#include <QScreen>

#include <gtest/gtest.h>

#include <memory>

using namespace molvik;
using namespace molvik::test;

namespace {

using Answer = std::optional<std::optional<QRectF>>;

QCoro::Task<> collect(RegionPicker& picker, QScreen* screen, CancelToken token, Answer& answer)
{
    // picker and answer are references held by the suspended coroutine, so both must live until
    // the answer arrives.
    answer = co_await picker.select(screen, token);
}

} // namespace

TEST(RegionDecisions, ADragBecomesAWholeNumberAreaInsideTheView)
{
    // Edges are sorted, widened to whole numbers and clipped to the view; an area less than 2 wide
    // or high is no answer. For the fourth case x runs from 100.2 to 500.4, which widens to 100
    // and 501, so the width is 401; y widens to 100 and 301, so the height is 201.
    const QSizeF view(1280, 800);
    struct Case {
        QPointF anchor, point;
        std::optional<QRectF> area;
    } cases[] = {
        {{300, 300}, {300, 300}, std::nullopt},                  // a click
        {{100, 10}, {900, 11}, std::nullopt},                    // 1 high however wide
        {{100, 10.5}, {900, 11.5}, QRectF(100, 10, 800, 2)},     // rounded outwards to 2
        {{500.4, 300.6}, {100.2, 100.7}, QRectF(100, 100, 401, 201)},
        {{1200, 700}, {1500, 900}, QRectF(1200, 700, 80, 100)},  // clipped to the view
        {{-40, -40}, {1.5, 300}, QRectF(0, 0, 2, 300)},
        {{1279.5, 10}, {1400, 300}, std::nullopt},               // 1 wide after clipping
    };
    for (const Case& c : cases)
        EXPECT_EQ(region::fromDrag(c.anchor, c.point, view), c.area) << c.anchor.x() << "," << c.anchor.y();
}

TEST(RegionDecisions, TheSizeLabelSitsAboveTheAreaUnlessItsTopIsNearTheScreensTop)
{
    // The label's centre lies 26 from the area's edge. With the top at 60 it fits above, at 60 -
    // 26 = 34; with the top at 50 it goes below the bottom edge, at 150 + 26 = 176.
    struct Case {
        QRectF area;
        QPointF centre;
    } cases[] = {
        {QRectF(100, 40, 200, 100), QPointF(200, 166)},
        {QRectF(100, 50, 200, 100), QPointF(200, 176)},
        {QRectF(100, 60, 200, 100), QPointF(200, 34)},
    };
    for (const Case& c : cases)
        EXPECT_EQ(region::sizeLabelCentre(c.area), c.centre) << c.area.top();
    EXPECT_EQ(region::sizeText(QRectF(10, 20, 401, 201)), QStringLiteral("401 × 201 px"));
    EXPECT_EQ(region::promptCentre(QSizeF(1280, 800)), QPointF(640, 82));
}

TEST(RegionDecisions, TheLabelPillStaysEightInsideTheView)
{
    // The pill is 30 wider and 18 higher than its text, so 100 by 16 gives 130 by 34, and a centre
    // of (640, 400) puts its corner at (575, 383). Near the far corner it is held at 1280 - 8 -
    // 130 = 1142 and 800 - 8 - 34 = 758.
    const QSizeF text(100, 16);
    struct Case {
        QPointF centre;
        QSizeF view;
        QRect pill;
    } cases[] = {
        {{640, 400}, {1280, 800}, QRect(575, 383, 130, 34)},
        {{640.5, 400.5}, {1280, 800}, QRect(576, 384, 130, 34)}, // halves away from zero
        {{10, 5}, {1280, 800}, QRect(8, 8, 130, 34)},
        {{1275, 799}, {1280, 800}, QRect(1142, 758, 130, 34)},
        {{50, 20}, {100, 30}, QRect(8, 8, 130, 34)}, // too small: left and top win
    };
    for (const Case& c : cases)
        EXPECT_EQ(region::labelPill(c.centre, text, c.view), c.pill) << c.centre.x() << "," << c.centre.y();
    EXPECT_EQ(region::labelTextOrigin(QRect(575, 383, 130, 34), text), QPoint(590, 392));
}

TEST(RegionPicker, ASecondCallAnswersNothingAtOnceAndCancellingEndsTheFirst)
{
    RegionPicker picker;
    CancelSource source;
    Answer first, second;
    collect(picker, QGuiApplication::primaryScreen(), source.token(), first);
    // Refused on the spot while the first call stays open, so one picker serves one selection at a
    // time.
    collect(picker, QGuiApplication::primaryScreen(), {}, second);
    ASSERT_TRUE(second);
    EXPECT_FALSE(*second);
    EXPECT_FALSE(first);

    source.cancel();
    // The first answer may need the event loop to arrive, so the test pumps for it instead of
    // checking at once.
    ASSERT_TRUE(pumpUntil([&] { return first.has_value(); }));
    EXPECT_FALSE(*first);
    // Late triggers do nothing; the picker can be used again.
    picker.finish(QRectF(0, 0, 10, 10));
    Answer third;
    collect(picker, QGuiApplication::primaryScreen(), {}, third);
    EXPECT_FALSE(third);
    // finish() resumes the waiting coroutine inside the call, so third is already set on the next
    // line.
    picker.finish(QRectF(1, 2, 30, 40));
    ASSERT_TRUE(third);
    EXPECT_EQ(*third, QRectF(1, 2, 30, 40));
}

TEST(RegionPicker, NoScreenOrACancelledTokenAnswersNothingAtOnce)
{
    RegionPicker picker;
    CancelSource source;
    const CancelToken token = source.token();
    source.cancel();
    Answer gone, cancelled;
    collect(picker, nullptr, {}, gone);
    collect(picker, QGuiApplication::primaryScreen(), token, cancelled);
    // Tests the outer optionals: both calls have answered. The inner ones, checked next, hold no
    // area.
    ASSERT_TRUE(gone && cancelled);
    EXPECT_FALSE(*gone);
    EXPECT_FALSE(*cancelled);
}

namespace {

// The picker in a process of its own on a private X server, and an XTest
// client that plays the user.
class PickerOnX : public ::testing::Test {
protected:
    // The server comes first because the probe and the input client both need its display.
    void SetUp() override
    {
        m_x = std::make_unique<XvfbServer>(QSize(1024, 768));
        startPicker();
        m_input = std::make_unique<XTestInput>(m_x->display());
        ASSERT_TRUE(m_input->open());
    }

    // A probe exits after one answer, so a test that needs another selection calls this again on
    // the same server.
    void startPicker()
    {
        m_picker = std::make_unique<Child>(QStringLiteral(MOLVIK_REGION_PROBE), QStringList{},
                                           QStringList{QStringLiteral("DISPLAY=") + m_x->display(),
                                                       QStringLiteral("QT_QPA_PLATFORM=xcb")});
        // Input sent before the overlay has the keyboard would not reach it, so the line is
        // awaited here.
        ASSERT_EQ(m_picker->readLine(20000), QStringLiteral("ready"));
    }

    // Every line the picker printed until it ended, and its exit status.
    QStringList answers()
    {
        QStringList lines;
        // An empty line marks the end of the output. Reading up to it first means that a second
        // answer would be caught too.
        for (QString line = m_picker->readLine(20000); !line.isEmpty(); line = m_picker->readLine(20000))
            lines << line.trimmed();
        m_status = m_picker->wait();
        return lines;
    }

    // Destroyed in reverse order, so the input client and the probe go before the server they are
    // connected to.
    std::unique_ptr<XvfbServer> m_x;
    std::unique_ptr<Child> m_picker;
    std::unique_ptr<XTestInput> m_input;
    int m_status = -1;
};

} // namespace

TEST_F(PickerOnX, ADragAnswersItsRectangleOnce)
{
    m_input->moveTo({100, 120});
    m_input->button(1, true);
    // Four steps of 50 by 35 end at (300, 260), which is 200 by 140 from the anchor.
    for (int step = 1; step <= 4; ++step)
        m_input->moveTo({100 + step * 50, 120 + step * 35});
    m_input->button(1, false);
    EXPECT_EQ(answers(), QStringList{QStringLiteral("answer 100 120 200 140")});
    EXPECT_EQ(m_status, 0);
}

TEST_F(PickerOnX, EscapeAndAClickAnswerNothing)
{
    m_input->escape();
    EXPECT_EQ(answers(), QStringList{QStringLiteral("answer none")});
    EXPECT_EQ(m_status, 0);

    // The first probe has ended with its answer; m_input stays usable because the server is the
    // same.
    startPicker();
    m_input->moveTo({400, 300});
    m_input->button(1, true);
    m_input->button(1, false);
    EXPECT_EQ(answers(), QStringList{QStringLiteral("answer none")});
}
