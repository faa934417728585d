#include "platform/linux/JsonFileDefaults.h"
#include "testsupport/TempFolder.h"

#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace molvik;
using molvik::test::TempFolder;

TEST(Defaults, ReadingRulesMissingOrWrongTypeReadsAsAbsent)
{
    MemoryDefaults d;
    d.setBool("flag", true);
    d.setInteger("count", 3);
    d.setReal("volume", 0.5);
    d.setString("name", "Molvik");
    d.setData("blob", QByteArray("\x00\x01", 2));
    d.setStringArray("tools", {"Dictate", "Capture"});
    d.setDictionary("dict", {{"a", QVariant(qlonglong(1))}});

    EXPECT_EQ(d.boolean("flag"), true);
    EXPECT_EQ(d.integer("count"), 3);
    EXPECT_EQ(d.real("volume"), 0.5);
    EXPECT_EQ(d.real("count"), 3.0); // an Int reads as a Double
    EXPECT_EQ(d.string("name"), QString("Molvik"));
    EXPECT_EQ(d.data("blob"), QByteArray("\x00\x01", 2));
    EXPECT_EQ(d.stringArray("tools"), QStringList({"Dictate", "Capture"}));
    EXPECT_TRUE(d.dictionary("dict").has_value());

    struct Case { const char* key; bool b, i, r, s, data, arr, dict; };
    const Case cases[] = {
        // key       bool   int    real   str    data   array  dict
        {"missing", false, false, false, false, false, false, false},
        {"flag",    true,  false, false, false, false, false, false},
        {"count",   false, true,  true,  false, false, false, false},
        {"volume",  false, false, true,  false, false, false, false},
        {"name",    false, false, false, true,  false, false, false},
        {"blob",    false, false, false, false, true,  false, false},
        {"tools",   false, false, false, false, false, true,  false},
        {"dict",    false, false, false, false, false, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(d.boolean(c.key).has_value(), c.b);
        EXPECT_EQ(d.integer(c.key).has_value(), c.i);
        EXPECT_EQ(d.real(c.key).has_value(), c.r);
        EXPECT_EQ(d.string(c.key).has_value(), c.s);
        EXPECT_EQ(d.data(c.key).has_value(), c.data);
        EXPECT_EQ(d.array(c.key).has_value(), c.arr);
        EXPECT_EQ(d.dictionary(c.key).has_value(), c.dict);
    }
    // An array with a non-string is not a string array.
    d.setArray("mixed", {QVariant(QString("a")), QVariant(true)});
    EXPECT_FALSE(d.stringArray("mixed").has_value());
    // Values of other kinds are refused, not coerced.
    d.setArray("bad", {QVariant(QDate(2020, 1, 1))});
    EXPECT_FALSE(d.contains("bad"));

    EXPECT_EQ(UserDefaults::perAccount("molvik.enabledTools.v1", "sub-1"), QString("molvik.enabledTools.v1.sub-1"));
}

TEST(Defaults, FileStoreKeepsEveryTypeAcrossARestart)
{
    TempFolder temp;
    const QString path = temp.file("config/molvik/defaults.json");
    {
        JsonFileDefaults d(path);
        QSignalSpy spy(&d, &UserDefaults::valueChanged);
        d.setBool("flag", false);
        d.setInteger("big", 9007199254740993LL); // past a double's exact range
        d.setReal("ratio", 2.0);
        d.setString("name", QString::fromUtf8("Jörð"));
        d.setData("blob", QByteArray("\xff\x00", 2));
        d.setArray("list", {QVariant(qlonglong(1)), QVariant(QString("x"))});
        d.setDictionary("dict", {{"nested", QVariant(true)}});
        d.setString("gone", "x");
        d.remove("gone");
        EXPECT_EQ(spy.count(), 9);
    }
    EXPECT_EQ(TempFolder::mode(path), 0600u);
    EXPECT_EQ(TempFolder::mode(temp.file("config/molvik")), 0700u);
    JsonFileDefaults d(path);
    EXPECT_EQ(d.boolean("flag"), false);
    EXPECT_EQ(d.integer("big"), 9007199254740993LL);
    EXPECT_EQ(d.real("ratio"), 2.0);
    EXPECT_FALSE(d.integer("ratio").has_value()); // a Double stays a Double
    EXPECT_EQ(d.string("name"), QString::fromUtf8("Jörð"));
    EXPECT_EQ(d.data("blob"), QByteArray("\xff\x00", 2));
    EXPECT_EQ(d.array("list"), (QVariantList{QVariant(qlonglong(1)), QVariant(QString("x"))}));
    EXPECT_EQ(d.dictionary("dict")->value("nested"), QVariant(true));
    EXPECT_FALSE(d.contains("gone"));
}

TEST(Defaults, MalformedEntriesReadAsAbsentAndAnUnreadableFileIsSetAside)
{
    TempFolder temp;
    const QString path = temp.write("defaults.json", R"({
        "ok": {"bool": true},
        "wrongTag": {"boolean": true},
        "wrongValue": {"int": 3},
        "twoTags": {"bool": true, "int": "1"},
        "badList": {"array": [{"bool": 1}]}
    })");
    {
        JsonFileDefaults d(path);
        EXPECT_EQ(d.boolean("ok"), true);
        for (const char* key : {"wrongTag", "wrongValue", "twoTags", "badList"})
            EXPECT_FALSE(d.contains(key)) << key;
    }
    temp.write("defaults.json", "{ not json");
    JsonFileDefaults d(path);
    EXPECT_FALSE(d.contains("ok"));
    EXPECT_EQ(TempFolder::read(path + ".unreadable"), QByteArray("{ not json"));
    d.setBool("fresh", true);
    EXPECT_TRUE(JsonFileDefaults(path).boolean("fresh").value());
}
