/*
 * Fixes the exact text that PrintToString gives for Qt strings, bytes, URLs, JSON values, colours
 * and geometry.
 */
#include <QJsonArray>
#include <QJsonObject>
#include <QUrl>

#include <gtest/gtest.h>

using ::testing::PrintToString;

// A failing comparison names the values as a reader writes them.
TEST(QtPrinters, ShowQtValuesAsText)
{
    EXPECT_EQ(PrintToString(QStringLiteral("Sign in \"now\"\n")), "\"Sign in \\\"now\\\"\\n\"");
    EXPECT_EQ(PrintToString(QStringLiteral("Größe ✓")), "\"Größe ✓\"");
    EXPECT_EQ(PrintToString(QString(QChar(0x01))), "\"\\x01\"");
    // The explicit length of 4 keeps the zero byte, which would otherwise end the array after
    // "ok".
    EXPECT_EQ(PrintToString(QByteArray("ok\x00\xff", 4)), "b\"ok\\x00\\xff\"");
    EXPECT_EQ(PrintToString(QStringList{QStringLiteral("a"), QStringLiteral("b")}), "{ \"a\", \"b\" }");
    EXPECT_EQ(PrintToString(QUrl(QStringLiteral("trelvack://signin?code=a b"))),
              "QUrl(\"trelvack://signin?code=a%20b\")");
    // This is 2^53 + 1, which a double cannot hold; printing by way of one would end in 992.
    EXPECT_EQ(PrintToString(QJsonValue(9007199254740993LL)), "9007199254740993");
    EXPECT_EQ(PrintToString(QJsonValue(2.5)), "2.5");
    EXPECT_EQ(PrintToString(QJsonValue(QStringLiteral("x"))), "\"x\"");
    EXPECT_EQ(PrintToString(QJsonValue(QJsonObject{{QStringLiteral("n"), 1}})), "{\"n\":1}");
    EXPECT_EQ(PrintToString(QJsonValue(QJsonArray{true, QJsonValue()})), "[true,null]");
    // Alpha comes first: ff for opaque, then 255, 204 and 9 as ff, cc and 09.
    EXPECT_EQ(PrintToString(QColor(255, 204, 9)), "QColor(#ffffcc09)");
    EXPECT_EQ(PrintToString(QSize(820, 472)), "820 x 472");
    EXPECT_EQ(PrintToString(QRect(1, 2, 3, 4)), "(1, 2) 3 x 4");
}
