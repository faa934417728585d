/*
 * Checks the enrolment credential, its stored JSON form and the JSON packets about enrolled
 * machines. Mac::make() accepts an ID and credential exactly when valid() does, and fromJson()
 * refuses stored data that breaks the same rule, so an existing Mac holds a checked pair. Reading
 * is strict about missing keys and wrong types, which end in json::DecodeError, but lenient about
 * unknown keys in a packet.
 */
#include "platform/Json.h"
#include "remote/protocol/RemoteEnrollment.h"

#include <gtest/gtest.h>

using namespace molvik;

namespace {
const QString kId = "0f8fad5b-d9cb-469f-a165-70867728950e";
// One hex part of a credential: 64 digits, lower case.
const QString kHex(64, u'a');

QString credential(const QString& first, const QString& id, const QString& last)
{
    return first + "." + id + "." + last;
}
} // namespace

TEST(RemoteEnrollment, ACredentialIsHexTheIdAndHexInLowerCase)
{
    const QString mixed = QString(63, u'0') + "f";
    // Credential, expected ID, and whether they go together. The ID has to match exactly, so a
    // differing case fails, and so does an upper-case ID on both sides.
    const std::tuple<QString, QString, bool> cases[] = {
        {credential(kHex, kId, mixed), kId, true},
        {credential(kHex, kId, kHex), kId.toUpper(), false},
        {credential(kHex, kId.toUpper(), kHex), kId.toUpper(), false},
        {credential(QString(63, u'a') + "A", kId, kHex), kId, false},
        {credential(QString(63, u'a'), kId, kHex), kId, false},
        {credential(kHex, kId, QString(65, u'a')), kId, false},
        {credential(kHex, kId, QString(63, u'a') + "g"), kId, false},
        {credential(kHex, kId, kHex) + ".", kId, false},
        {credential(kHex, kId, kHex + "." + kHex), kId, false},
        {credential(kHex, "7c9e6679-7425-40de-944b-e07fc1f90ae7", kHex), kId, false},
        {credential(kHex, "not-a-uuid", kHex), "not-a-uuid", false},
        {credential(kHex, "{" + kId + "}", kHex), "{" + kId + "}", false},
        {"", "", false},
    };
    for (const auto& [cred, id, valid] : cases) {
        EXPECT_EQ(RemoteEnrollment::valid(cred, id), valid) << cred.toStdString() << " " << id.toStdString();
        EXPECT_EQ(RemoteEnrollment::Mac::make(id, cred).has_value(), valid);
    }
    // 64 + 1 + 36 + 1 + 64 characters.
    EXPECT_EQ(credential(kHex, kId, kHex).size(), 166);
}

TEST(RemoteEnrollment, AStoredEnrolmentReadsBackOnlyWhenValid)
{
    const auto mac = RemoteEnrollment::Mac::make(kId, credential(kHex, kId, kHex));
    ASSERT_TRUE(mac);
    EXPECT_EQ(mac->authorization(), "MolvikDevice " + credential(kHex, kId, kHex));
    EXPECT_EQ(RemoteEnrollment::Mac::fromJson(mac->toJson()), *mac);

    // The first entry is well-formed JSON with a good ID, so it fails on the credential check and
    // not on reading its keys.
    const QByteArray invalid[] = {
        R"({"id":"0f8fad5b-d9cb-469f-a165-70867728950e","credential":"x"})",
        R"({"id":"0f8fad5b-d9cb-469f-a165-70867728950e"})",
        R"({"credential":"x"})",
        R"({"id":1,"credential":"x"})",
        "[]",
    };
    for (const QByteArray& data : invalid)
        EXPECT_THROW(RemoteEnrollment::Mac::fromJson(data), json::DecodeError) << data.constData();
    // EXPECT_THROW looks at the type alone, so the message is checked separately.
    try {
        (void)RemoteEnrollment::Mac::fromJson(invalid[0]);
    } catch (const json::DecodeError& e) {
        EXPECT_NE(std::string(e.what()).find("Invalid enrolment"), std::string::npos);
    }
}

TEST(RemoteEnrollment, PacketsReadTheirKeysStrictly)
{
    using Packet = RemoteEnrollment::Packet;
    // The unknown key extra is ignored, created may be a whole number, and a missing used reads as
    // nullopt.
    const Packet listed = Packet::decode(
        R"({"type":"enrolled","macs":[{"id":"a","name":"Studio","created":1.5},{"id":"b","name":"Desk","created":2,"used":3.25}],"extra":1})");
    ASSERT_TRUE(listed.macs);
    EXPECT_EQ(*listed.macs, (std::vector<RemoteEnrollment::Listed>{{"a", "Studio", 1.5, std::nullopt}, {"b", "Desk", 2, 3.25}}));
    EXPECT_EQ(Packet::decode(listed.encoded()), listed);
    EXPECT_EQ(Packet::decode(R"({"type":"enrolled"})").macs, std::nullopt);
    // An explicit null reads the same as a missing key.
    EXPECT_EQ(Packet::decode(R"({"type":"ready","supportsSignIn":null})").supportsSignIn, std::nullopt);

    // A missing created or type is an error, and numbers, strings and booleans are not converted
    // into one another.
    for (const char* frame : {R"({"type":"enrolled","macs":[{"id":"a","name":"Studio"}]})",
                              R"({"type":"enrolled","macs":[{"id":"a","name":"Studio","created":"1"}]})",
                              R"({"type":"ready","supportsSignIn":"true"})", R"({"type":"error","message":5})",
                              R"({"type":"enrollment","id":1})", R"({"supportsSignIn":true})"})
        EXPECT_THROW(Packet::decode(frame), json::DecodeError) << frame;
}
