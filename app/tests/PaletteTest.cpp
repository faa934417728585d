/*
 * Pins down how the application looks: palette colours, the dark style, symbols, action buttons
 * and the brand images. Plain values are compared directly, while drawn things are rendered into
 * an image and judged by a few pixels. Those sample points are given in the units of the drawing
 * and scaled to pixels, so a changed outline needs new points. The tests share no state, and each
 * makes the objects it needs.
 */
#include "app/ActionStyle.h"
#include "app/Brand.h"
#include "platform/Palette.h"
#include "platform/Symbols.h"

#include <QIcon>
#include <QImage>
#include <QProxyStyle>
#include <QStyle>

#include <memory>

#include <gtest/gtest.h>

using namespace molvik;

TEST(Palette, ColoursAreTheBrandValues)
{
    EXPECT_EQ(Color::coral().name(QColor::HexArgb), QStringLiteral("#ffffcc09"));
    EXPECT_EQ(Color::ink().name(QColor::HexArgb), QStringLiteral("#ff090a0e"));
    struct Case {
        const QColor& color;
        double alpha;
    };
    // All three colours are white and differ only in alpha. The tolerance leaves room for an alpha
    // kept in 8 bits: 0.066 becomes 17/255, about 0.0667.
    for (const Case& c : {Case{Color::quiet(), 0.63}, Case{Color::surface(), 0.066}, Case{Color::rule(), 0.1}}) {
        EXPECT_EQ(c.color.rgb() & 0xFFFFFF, 0xFFFFFFu);
        EXPECT_NEAR(c.color.alphaF(), c.alpha, 0.003);
    }
}

TEST(Palette, DarkPaletteUsesInkWhiteAndCoral)
{
    const QPalette p = darkPalette();
    EXPECT_EQ(p.color(QPalette::Active, QPalette::Window), Color::ink());
    EXPECT_EQ(p.color(QPalette::Active, QPalette::WindowText), QColor(Qt::white));
    EXPECT_EQ(p.color(QPalette::Active, QPalette::Highlight), Color::coral());
    // Opaque roles lie surface over ink, never the translucent colour itself.
    EXPECT_EQ(p.color(QPalette::Active, QPalette::Button).alpha(), 255);
    // White at 0.066 over ink raises the red byte from 9 to about 25, so the button must come out
    // lighter than the window.
    EXPECT_GT(p.color(QPalette::Active, QPalette::Button).lightness(), Color::ink().lightness());
    // Disabled text stays readable on ink but dimmer than active text.
    EXPECT_LT(p.color(QPalette::Disabled, QPalette::WindowText).lightness(),
              p.color(QPalette::Active, QPalette::WindowText).lightness());
}

TEST(Palette, TheDarkStyleIsFusionWithTheChevronAsTheMenuBarsOverflowArrow)
{
    const std::unique_ptr<QStyle> style(makeDarkStyle());
    EXPECT_TRUE(style->inherits("QProxyStyle"));
    EXPECT_TRUE(static_cast<QProxyStyle*>(style.get())->baseStyle()->inherits("QFusionStyle"));
    // At a ratio of 2.0 the 12 units become 24 pixels each way. The images can only match if
    // Symbols::pixmap draws at that same scale when none is given.
    const QIcon arrow = style->standardIcon(QStyle::SP_ToolBarHorizontalExtensionButton);
    const QPixmap chevron = Symbols::pixmap(QStringLiteral("chevron.right"), 12, Qt::white);
    EXPECT_EQ(arrow.pixmap(QSize(12, 12), 2.0).toImage().convertToFormat(QImage::Format_ARGB32),
              chevron.toImage().convertToFormat(QImage::Format_ARGB32));
    EXPECT_FALSE(style->standardIcon(QStyle::SP_DialogOkButton).isNull()) << "the other icons stay Fusion's";
}

TEST(Symbols, EveryNameHasAnIconThatDraws)
{
    const QStringList names = Symbols::names();
    ASSERT_FALSE(names.isEmpty());
    for (const QString& name : names) {
        SCOPED_TRACE(name.toStdString());
        const QPixmap pm = Symbols::pixmap(name, 24, Color::coral());
        ASSERT_FALSE(pm.isNull());
        const QImage img = pm.toImage().convertToFormat(QImage::Format_ARGB32);
        // Only pixels more than half opaque are judged. Undoing the premultiplication enlarges
        // rounding errors: half a step becomes about 1 at alpha 128 but over 6 at alpha 20, beyond
        // the tolerance of 3.
        int inked = 0;
        for (int y = 0; y < img.height(); ++y)
            for (int x = 0; x < img.width(); ++x)
                if (qAlpha(img.pixel(x, y)) > 128) {
                    ++inked;
                    // Premultiplied storage rounds the channels a little.
                    const QColor c = img.pixelColor(x, y);
                    ASSERT_NEAR(c.red(), Color::coral().red(), 3);
                    ASSERT_NEAR(c.green(), Color::coral().green(), 3);
                    ASSERT_NEAR(c.blue(), Color::coral().blue(), 3);
                }
        // A pixmap can be non-null and still empty, so a minimum of inked pixels shows that
        // something was drawn.
        EXPECT_GT(inked, 20);
    }
}

TEST(Symbols, NamesTheViewsUseAreKnownAndUnknownOnesDrawNothing)
{
    for (const char* name : {"record.circle", "gearshape", "slider.horizontal.3", "waveform", "video", "note.text",
                             "waveform.path.ecg", "internaldrive", "rectangle.stack", "desktopcomputer",
                             "checkmark.circle.fill", "lock", "link", "folder", "chevron.right"})
        EXPECT_TRUE(Symbols::has(QString::fromLatin1(name))) << name;
    // Lookup is case-sensitive: "gearshape" is known and "Gearshape" is not.
    EXPECT_FALSE(Symbols::has(QStringLiteral("Gearshape")));
    EXPECT_TRUE(Symbols::pixmap(QStringLiteral("no.such.symbol"), 24, Qt::white).isNull());
    EXPECT_TRUE(Symbols::resource(QStringLiteral("no.such.symbol")).isEmpty());
}

TEST(Symbols, WhiteInsideAnIconIsACutOut)
{
    // The check of "checkmark.circle.fill" is see-through, the disc inked.
    const QImage img = Symbols::pixmap(QStringLiteral("checkmark.circle.fill"), 24, Qt::white, 4).toImage();
    // For a width of 96 pixels, the disc is sampled at (48, 12) and the check at (36, 55), the
    // middle of its stroke.
    const int s = img.width();
    EXPECT_GT(qAlpha(img.pixel(s / 2, s / 8)), 200); // disc near its top
    // A point on the check's stroke (from 7.5,12.2 to 10.5,15.2).
    EXPECT_LT(qAlpha(img.pixel(qRound(9.0 / 24 * s), qRound(13.7 / 24 * s))), 60);
}

TEST(ActionStyle, PrimaryIsCoralWithBlackTextSecondaryIsSurfaceWithWhite)
{
    const ActionStyle primary{true, 40};
    const ActionStyle secondary{false, 34};
    EXPECT_EQ(primary.background(), Color::coral());
    EXPECT_EQ(primary.foreground(), QColor(Qt::black));
    EXPECT_EQ(secondary.background(), Color::surface());
    EXPECT_EQ(secondary.foreground(), QColor(Qt::white));
    EXPECT_DOUBLE_EQ(primary.opacity(true), 0.7);
    EXPECT_DOUBLE_EQ(primary.opacity(false), 1.0);
}

TEST(ActionStyle, ButtonHasTheExactHeightAndTakesTheWidth)
{
    ActionButton button(QStringLiteral("Open notes"), ActionStyle{true, 40});
    // The height of 10 is asked for on purpose: the button keeps the 40 of its style and takes
    // only the width.
    button.resize(300, 10);
    EXPECT_EQ(button.height(), 40);
    EXPECT_EQ(button.width(), 300);
    EXPECT_EQ(button.sizePolicy().horizontalPolicy(), QSizePolicy::Expanding);
    EXPECT_EQ(button.font().pixelSize(), 14);

    // Drawn over nothing, so the button's own opacity shows.
    auto draw = [&] {
        QImage img(button.size(), QImage::Format_ARGB32);
        img.fill(Qt::transparent);
        // DrawChildren without DrawWindowBackground keeps the widget's own background out of the
        // image, which would otherwise hide the transparency being measured.
        button.render(&img, QPoint(), QRegion(), QWidget::DrawChildren);
        return img;
    };
    button.setDown(true);
    const QImage pressed = draw();
    // The point is halfway down and near the left edge, clear of the rounded corners. An opacity
    // of 0.7 gives an alpha of about 178.
    EXPECT_NEAR(qAlpha(pressed.pixel(20, 20)), qRound(0.7 * 255), 3);
    button.setDown(false);
    const QImage normal = draw();
    EXPECT_EQ(normal.pixelColor(20, 20).rgb(), Color::coral().rgb());
    // The corners are rounded off.
    EXPECT_EQ(qAlpha(normal.pixel(0, 0)), 0);
}

TEST(Brand, ImagesExistAndTheBirdIsCoralOnClear)
{
    ASSERT_TRUE(Brand::logo().has_value());
    ASSERT_TRUE(Brand::bird().has_value());
    EXPECT_EQ(Brand::logo()->deviceIndependentSize(), QSizeF(165, 55));
    EXPECT_EQ(Brand::bird()->deviceIndependentSize(), QSizeF(22, 18));
    const QImage bird = Brand::bird()->convertToFormat(QImage::Format_ARGB32);
    // A point of the 22 × 18 outline in the 4× image.
    auto at = [&](double x, double y) { return bird.pixel(int(x * 4), int(y * 4)); };
    // The casts in at() drop the fraction, so the eye at (12.3, 4.9) is read from pixel (49, 19).
    EXPECT_EQ(qAlpha(at(0, 0)), 0);
    // The body between the wing strokes' ends is inked.
    EXPECT_EQ(at(14.5, 9), Color::coral().rgba());
    // The eye is cut out.
    EXPECT_EQ(qAlpha(at(12.3, 4.9)), 0);
    // The lens stands apart from the body.
    EXPECT_EQ(qAlpha(at(16.6, 9)), 0);
    EXPECT_EQ(qAlpha(at(21, 9)), 255);
}

TEST(Brand, ViewShowsTheLogoOrElseTheBoldName)
{
    Brand withLogo;
    EXPECT_TRUE(withLogo.showsImage());
    EXPECT_EQ(withLogo.size(), QSize(165, 55));
    EXPECT_EQ(withLogo.accessibleName(), QStringLiteral("Molvik"));

    // With no logo the view falls back to drawing the name as text, and the accessible name stays
    // the same.
    Brand without(std::nullopt, nullptr);
    EXPECT_FALSE(without.showsImage());
    EXPECT_EQ(without.accessibleName(), QStringLiteral("Molvik"));
    // Something is drawn, in white.
    const QImage img = without.grab().toImage();
    // The search stops at the first pixel that is nearly opaque and nearly white, which leaves out
    // the soft edges of the letters.
    bool white = false;
    for (int y = 0; y < img.height() && !white; ++y)
        for (int x = 0; x < img.width() && !white; ++x)
            white = img.pixelColor(x, y).alpha() > 200 && img.pixelColor(x, y).lightness() > 240;
    EXPECT_TRUE(white);

    Brand scaled(nullptr, 0.87);
    // Both sides are rounded: 165 × 0.87 is 143.55, giving 144, and 55 × 0.87 is 47.85, giving 48.
    EXPECT_EQ(scaled.size(), QSize(144, 48));
}
