/*
 * Checks the JSON helpers in both directions: dates and UUIDs against their written forms, strict
 * reading from a parsed object, then writing through put. The cases share no state, so they can
 * run in any order. Bad input shows itself in two ways: parseUuid gives back an empty optional,
 * while parseObject, require and optional throw DecodeError.
 */
#include "platform/Json.h"

#include <gtest/gtest.h>

#include <limits>

using namespace molvik;
using namespace molvik::json;

TEST(Json, DatesAreSecondsSince2001)
{
    const QDateTime ref(QDate(2001, 1, 1), QTime(0, 0), Qt::UTC);
    EXPECT_EQ(referenceSeconds(ref), 0.0);
    EXPECT_EQ(referenceSeconds(ref.addMSecs(1500)), 1.5);
    // The Unix epoch lies before the reference date, so it comes out negative: 11323 days of 86400
    // s are 978307200 s.
    EXPECT_EQ(referenceSeconds(QDateTime::fromSecsSinceEpoch(0, Qt::UTC)), -978307200.0);
    // One day and a quarter second, 86400250 ms: the fraction must survive the way back.
    EXPECT_EQ(fromReferenceSeconds(86400.25), ref.addMSecs(86400250));
}

TEST(Json, UuidsInTheGivenCaseAndParsedStrictly)
{
    const QUuid id = QUuid::fromString(QStringLiteral("6f1e2c1a-0b7d-4c1e-9a55-0123456789ab"));
    EXPECT_EQ(uuidUpper(id), QString("6F1E2C1A-0B7D-4C1E-9A55-0123456789AB"));
    EXPECT_EQ(uuidLower(id), QString("6f1e2c1a-0b7d-4c1e-9a55-0123456789ab"));
    EXPECT_EQ(parseUuid("6F1E2C1A-0B7D-4C1E-9A55-0123456789AB"), id);
    // QUuid itself reads the braced form, so that refusal has to come from parseUuid.
    for (const char* bad : {"{6f1e2c1a-0b7d-4c1e-9a55-0123456789ab}", "6f1e2c1a", "", "zz1e2c1a-0b7d-4c1e-9a55-0123456789ab"})
        EXPECT_FALSE(parseUuid(bad).has_value()) << bad;
}

TEST(Json, StrictDecodingRefusesWrongTypes)
{
    const QJsonObject o = parseObject(R"({"n": 2, "half": 2.5, "s": "x", "b": true, "nul": null,
                                          "id": "6F1E2C1A-0B7D-4C1E-9A55-0123456789AB", "date": 10})");
    EXPECT_EQ(require<qint64>(o, "n"), 2);
    EXPECT_EQ(require<double>(o, "half"), 2.5);
    EXPECT_EQ(require<QString>(o, "s"), QString("x"));
    EXPECT_TRUE(require<bool>(o, "b"));
    EXPECT_EQ(require<QDateTime>(o, "date"), fromReferenceSeconds(10));
    EXPECT_FALSE(optional<QString>(o, "absent").has_value());
    EXPECT_FALSE(optional<QString>(o, "nul").has_value());

    // 2.5 is refused rather than cut to 2.
    EXPECT_THROW(require<qint64>(o, "half"), DecodeError);
    EXPECT_THROW(require<QString>(o, "n"), DecodeError);
    EXPECT_THROW(require<bool>(o, "s"), DecodeError);
    EXPECT_THROW(require<QUuid>(o, "s"), DecodeError);
    EXPECT_THROW(require<QString>(o, "absent"), DecodeError);
    EXPECT_THROW(optional<QString>(o, "n"), DecodeError); // present, wrong type
    EXPECT_THROW(parseObject("[1]"), DecodeError);
    EXPECT_THROW(parseObject("{"), DecodeError);
}

TEST(Json, IntegersAreExactAcrossTheWholeSixtyFourBitRange)
{
    // above53 is 2^53 + 1, which a double would round to 9007199254740992. As doubles, max and
    // over are both 2^63, so only an exact reading can take the one and refuse the other.
    const QJsonObject o = parseObject(R"({"above53": 9007199254740993, "max": 9223372036854775807,
                                          "min": -9223372036854775808, "over": 9223372036854775808,
                                          "exponent": 1e3, "tiny": 1e-3})");
    EXPECT_EQ(require<qint64>(o, "above53"), 9007199254740993LL);
    EXPECT_EQ(require<qint64>(o, "max"), std::numeric_limits<qint64>::max());
    EXPECT_EQ(require<qint64>(o, "min"), std::numeric_limits<qint64>::min());
    EXPECT_EQ(require<qint64>(o, "exponent"), 1000);
    EXPECT_THROW(require<qint64>(o, "over"), DecodeError);
    EXPECT_THROW(require<qint64>(o, "tiny"), DecodeError);
    // The value fits qint64 but not int: the range is that of the type asked for.
    EXPECT_THROW(require<int>(o, "above53"), DecodeError);
}

TEST(Json, EncodingLeavesAbsentOptionalsOut)
{
    QJsonObject o;
    put(o, "title", QStringLiteral("Clip"));
    // An empty optional adds no key at all, not a null.
    put(o, "link", std::optional<QString>());
    put(o, "created", fromReferenceSeconds(42));
    put(o, "id", QUuid::fromString(QStringLiteral("6f1e2c1a-0b7d-4c1e-9a55-0123456789ab")));
    EXPECT_FALSE(o.contains("link"));
    EXPECT_EQ(o.value("created").toDouble(), 42.0);
    EXPECT_EQ(o.value("id").toString(), QString("6F1E2C1A-0B7D-4C1E-9A55-0123456789AB"));
}
