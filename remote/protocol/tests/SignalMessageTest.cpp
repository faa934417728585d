/*
 * Pins down the JSON form of Message and the rules of the small types around it. The decoding
 * tests feed hand-written frames to Message::decode and check what is refused, what is ignored and
 * which fields are filled; the encoding tests build messages, compare their JSON with the expected
 * text and decode them again. The remaining tests are tables for a device's availability, the
 * words and rights of each availability, and the cleaning of names. Most tables run in a loop,
 * with the failing row printed beside the result.
 */
#include "platform/Json.h"
#include "remote/protocol/SignalMessage.h"

#include <QJsonDocument>

#include <gtest/gtest.h>

using namespace molvik;
using remote::Message;

namespace molvik::remote {
// GoogleTest finds this by argument-dependent lookup, so it has to live in the namespace of
// Message. Failed comparisons then show the JSON.
void PrintTo(const Message& message, std::ostream* os)
{
    *os << message.encoded().constData();
}
} // namespace molvik::remote

namespace {

// Text that does not parse gives an empty object, not an error.
QJsonObject object(const char* json)
{
    return QJsonDocument::fromJson(QByteArray(json)).object();
}

// Only DecodeError counts as a refusal. Any other exception leaves this function and fails the
// test that called it.
bool decodes(const QByteArray& frame)
{
    try {
        (void)Message::decode(frame);
        return true;
    } catch (const json::DecodeError&) {
        return false;
    }
}

// Every key of the record with a value of the wrong JSON type for it.
const std::pair<const char*, const char*> kWrongTypes[] = {
    {"id", "1"},
    {"sub", "true"},
    {"name", "[]"},
    {"devices", "{}"},
    {"hosting", "\"false\""},
    {"supportsAvailability", "1"},
    {"supportsLoginStatus", "\"true\""},
    {"supportsLAN", "0"},
    {"supportsDirect", "[]"},
    {"supportsRenewal", "{}"},
    {"supportsHostReturn", "\"yes\""},
    {"hostTag", "64"},
    {"interrupted", "\"true\""},
    {"availability", "false"},
    {"loginRequired", "1"},
    {"invite", "{}"},
    {"expiresIn", "\"30\""},
    {"target", "7"},
    {"session", "[\"s\"]"},
    {"peer", "false"},
    {"browser", "\"no\""},
    {"control", "1"},
    {"lan", "\"true\""},
    {"direct", "0"},
    {"renewable", "[]"},
    {"generation", "true"},
    {"device", "5"},
    {"iceServers", "{}"},
    {"sdp", "\"v=0\""},
    {"candidate", "\"candidate:1\""},
    {"reason", "1"},
    {"message", "{}"},
};

} // namespace

// Each key is added alone to a ping that is first shown to decode, so a refusal can only come from
// that key.
TEST(SignalMessage, EveryKnownKeyOfTheWrongTypeInvalidatesTheMessageAndNullReadsAsAbsent)
{
    EXPECT_TRUE(decodes(R"({"type":"ping"})"));
    for (const auto& [key, wrong] : kWrongTypes) {
        // The wrong value is pasted in as raw JSON, which is why string values in the table carry
        // their own quotes. The first row gives {"type":"ping","id":1}.
        const QByteArray mistyped = QByteArray(R"({"type":"ping",")") + key + "\":" + wrong + "}";
        EXPECT_FALSE(decodes(mistyped)) << mistyped.constData();
        const QByteArray null = QByteArray(R"({"type":"ping",")") + key + "\":null}";
        // Stops the test here, since decode on the next line would throw for a refused frame.
        ASSERT_TRUE(decodes(null)) << null.constData();
        EXPECT_EQ(Message::decode(null), Message::ping()) << null.constData();
    }
    // In order: type missing, null and a number, an array at the top level, an object left open,
    // no text at all, and a byte that is not valid UTF-8.
    for (const char* frame : {R"({"hosting":false})", R"({"type":null})", R"({"type":1})", R"([{"type":"pong"}])",
                              R"({"type":"ping")", "", "\xff"})
        EXPECT_FALSE(decodes(frame)) << frame;
    // A key the record does not know is passed over.
    EXPECT_EQ(Message::decode(R"({"type":"ping","extra":{"x":[1,2]},"Hosting":"x"})"), Message::ping());
}

// At the top level null reads as absent, but inside a nested record a required key may be neither
// missing nor null.
TEST(SignalMessage, NestedRecordsNeedEveryKeyOfTheirs)
{
    // A device needs id and name, a relay needs urls as an array of strings plus both credentials,
    // and a description needs type and sdp. A candidate's sdpMLineIndex has to be a whole number
    // that fits a 32-bit int: 1.5 is refused, and so is 2147483648, one past the largest.
    const char* invalid[] = {
        R"({"type":"devices","devices":[{"id":"a"}]})",
        R"({"type":"devices","devices":[{"name":"A"}]})",
        R"({"type":"devices","devices":[{"id":"a","name":"A","signIn":"yes"}]})",
        R"({"type":"devices","devices":[null]})",
        R"({"type":"approved","iceServers":[{"urls":["turn:r:3478"],"username":"u"}]})",
        R"({"type":"approved","iceServers":[{"urls":"turn:r:3478","username":"u","credential":"c"}]})",
        R"({"type":"approved","iceServers":[{"urls":[1],"username":"u","credential":"c"}]})",
        R"({"type":"signal","sdp":{"type":"offer"}})",
        R"({"type":"signal","sdp":{"type":"offer","sdp":null}})",
        R"({"type":"signal","candidate":{"candidate":"c","sdpMid":"0"}})",
        R"({"type":"signal","candidate":{"candidate":"c","sdpMid":"0","sdpMLineIndex":1.5}})",
        R"({"type":"signal","candidate":{"candidate":"c","sdpMid":"0","sdpMLineIndex":2147483648}})",
    };
    for (const char* frame : invalid)
        EXPECT_FALSE(decodes(frame)) << frame;
    // The other device keys are optional, so null is accepted for them, and an empty list is a
    // valid list.
    EXPECT_TRUE(decodes(R"({"type":"devices","devices":[{"id":"a","name":"A","availability":null,"signIn":null}]})"));
    EXPECT_TRUE(decodes(R"({"type":"devices","devices":[]})"));
}

TEST(SignalMessage, ReadsWhatTheServiceSendsOfEachType)
{
    const Message ready = Message::decode(
        R"({"type":"ready","sub":"acct-1","device":"0f8fad5b-d9cb-469f-a165-70867728950e","supportsAvailability":true,"supportsLAN":false,"supportsHostReturn":true})");
    EXPECT_EQ(ready.type, "ready");
    EXPECT_EQ(ready.sub, "acct-1");
    EXPECT_EQ(ready.device, "0f8fad5b-d9cb-469f-a165-70867728950e");
    EXPECT_EQ(ready.supportsAvailability, true);
    // The fields are optionals, so this passes only if the key was present and false; an absent
    // key gives nullopt, as on the next line.
    EXPECT_EQ(ready.supportsLAN, false);
    EXPECT_EQ(ready.supportsLoginStatus, std::nullopt);
    EXPECT_EQ(ready.supportsHostReturn, true);

    const Message devices = Message::decode(
        R"({"type":"devices","devices":[{"id":"d1","name":"Studio","availability":"ready","hostTag":"ab","signIn":true,"mac":"m1","loginRequired":false},{"id":"d2","name":"Desk"}]})");
    // Both checks assert because the lines below dereference the list and index into it.
    ASSERT_TRUE(devices.devices);
    ASSERT_EQ(devices.devices->size(), 2u);
    // RemoteDevice is filled by position: id, name, status word, loginRequired, hostTag, signIn,
    // mac. That differs from the key order in the frame above.
    EXPECT_EQ(devices.devices->at(0),
              (RemoteDevice{"d1", "Studio", QString("ready"), false, QString("ab"), true, QString("m1")}));
    EXPECT_EQ(devices.devices->at(1), (RemoteDevice{"d2", "Desk", {}, {}, {}, {}, {}}));

    const Message approved = Message::decode(
        R"({"type":"approved","session":"s1","control":true,"renewable":true,"hostTag":"t","iceServers":[{"urls":["turn:r.example:3478","turns:r.example:443?transport=tcp"],"username":"u","credential":"c"}]})");
    EXPECT_EQ(approved.session, "s1");
    EXPECT_EQ(approved.control, true);
    ASSERT_TRUE(approved.iceServers && approved.iceServers->size() == 1);
    EXPECT_EQ(approved.iceServers->at(0),
              (remote::Relay{{"turn:r.example:3478", "turns:r.example:443?transport=tcp"}, "u", "c"}));

    // One frame may carry a description and a candidate together; each is read on its own. The
    // \r\n in the raw string is a JSON escape, which decoding turns into a real CR and LF.
    const Message signal = Message::decode(
        R"({"type":"signal","session":"s1","generation":2,"sdp":{"type":"answer","sdp":"v=0\r\n"},"candidate":{"candidate":"candidate:1 1 udp 1 127.0.0.1 5000 typ host","sdpMid":"0","sdpMLineIndex":0}})");
    EXPECT_EQ(signal.generation, 2);
    EXPECT_EQ(signal.sdp, (remote::Description{"answer", "v=0\r\n"}));
    ASSERT_TRUE(signal.candidate);
    EXPECT_EQ(signal.candidate->sdpMid, "0");

    const Message invite = Message::decode(R"({"type":"invite","invite":"abcdefghijklmnopqrstuvwx","expiresIn":120})");
    EXPECT_EQ(invite.invite, "abcdefghijklmnopqrstuvwx");
    EXPECT_EQ(invite.expiresIn, 120);
    // A fraction is refused, not rounded.
    EXPECT_FALSE(decodes(R"({"type":"invite","expiresIn":1.5})"));

    const Message ended = Message::decode(R"({"type":"ended","session":"s1","reason":"The session ended.","interrupted":true})");
    EXPECT_EQ(ended.reason, "The session ended.");
    EXPECT_EQ(ended.interrupted, true);
    EXPECT_EQ(Message::decode(R"({"type":"error","message":"Not allowed."})").message, "Not allowed.");
}

TEST(SignalMessage, SendsExactlyTheKeysOfEachType)
{
    using A = RemoteAvailability;
    // In host, the third argument allows availability to be sent and the fourth allows
    // loginRequired. Availability is left out when not hosting and for busy or unknown, while
    // loginRequired travels as the word "locked", with the extra flag only if allowed. In request
    // and approve, control is written even when false, but lan, direct and renewable appear only
    // when true.
    const std::pair<Message, const char*> cases[] = {
        {Message::hello("Studio"), R"({"type":"hello","name":"Studio","hosting":false})"},
        {Message::ping(), R"({"type":"ping"})"},
        {Message::host(false, A::ready, true, true), R"({"type":"host","hosting":false})"},
        {Message::host(true, A::ready, false, true), R"({"type":"host","hosting":true})"},
        {Message::host(true, A::ready, true, true), R"({"type":"host","hosting":true,"availability":"ready"})"},
        {Message::host(true, A::viewOnly, true, false), R"({"type":"host","hosting":true,"availability":"viewOnly"})"},
        {Message::host(true, A::busy, true, true), R"({"type":"host","hosting":true})"},
        {Message::host(true, A::unknown, true, true), R"({"type":"host","hosting":true})"},
        {Message::host(true, A::loginRequired, true, true),
         R"({"type":"host","hosting":true,"availability":"locked","loginRequired":true})"},
        {Message::host(true, A::loginRequired, true, false), R"({"type":"host","hosting":true,"availability":"locked"})"},
        {Message::inviteRequest(), R"({"type":"invite"})"},
        {Message::request("d1", false, false, false, false), R"({"type":"request","target":"d1","control":false})"},
        {Message::request("d1", true, true, true, true),
         R"({"type":"request","target":"d1","control":true,"lan":true,"direct":true,"renewable":true})"},
        {Message::approve("s1", true, false, true, false),
         R"({"type":"approve","session":"s1","control":true,"direct":true})"},
        {Message::end("s1"), R"({"type":"end","session":"s1"})"},
        {Message::interruptedSession("s1"), R"({"type":"interrupted","session":"s1"})"},
        {Message::signal("s1", std::nullopt, std::nullopt, remote::Candidate{"c", "0", 1}),
         R"({"type":"signal","session":"s1","candidate":{"candidate":"c","sdpMid":"0","sdpMLineIndex":1}})"},
        {Message::signal("s1", 3, remote::Description{"offer", "v=0"}, std::nullopt),
         R"({"type":"signal","session":"s1","generation":3,"sdp":{"type":"offer","sdp":"v=0"}})"},
    };
    for (const auto& [message, expected] : cases) {
        const QByteArray frame = message.encoded();
        // Compared as parsed objects, so key order does not matter, but a missing or additional
        // key fails.
        EXPECT_EQ(QJsonDocument::fromJson(frame).object(), object(expected)) << expected;
        EXPECT_FALSE(frame.contains('\n'));
        // Holds only if the builders leave an omitted field unset. A request built with lan false
        // has to store nullopt, because that is what decoding a frame without lan gives.
        EXPECT_EQ(Message::decode(frame), message) << expected;
    }
}

// Sets every field at once, with some flags true and others false, so that a false flag must come
// back as false and not as absent.
TEST(SignalMessage, EveryFieldSurvivesARoundTrip)
{
    Message m;
    // No builder uses this word; decode accepts a type it does not know.
    m.type = "everything";
    m.id = "i";
    m.sub = "s";
    m.name = "Ünïcode \"name\"";
    m.devices = std::vector<RemoteDevice>{{"d", "n", QString("busy"), true, QString("t"), false, QString("m")}};
    m.hosting = m.supportsAvailability = m.supportsLoginStatus = m.supportsLAN = true;
    m.supportsDirect = m.supportsRenewal = m.supportsHostReturn = false;
    m.hostTag = QString(64, u'a');
    m.interrupted = m.loginRequired = m.browser = m.control = m.lan = m.direct = m.renewable = true;
    m.availability = "ready";
    m.invite = "code";
    // This is 2^53 + 1. Passing through a double would turn it into 9007199254740992 and fail the
    // comparison.
    m.expiresIn = 9007199254740993; // beyond a double's exact integers
    m.target = "t";
    m.session = "s";
    m.peer = "p";
    m.generation = -1;
    m.device = "dev";
    // An empty url list and empty strings have to come back as present and empty.
    m.iceServers = std::vector<remote::Relay>{{{}, "u", "c"}, {{"turn:a:80"}, "", ""}};
    m.sdp = remote::Description{"offer", "v=0"};
    // The lowest 32-bit int, written as a subtraction because 2147483648 alone does not fit an
    // int.
    m.candidate = remote::Candidate{"c", "", -2147483647 - 1};
    m.reason = "r";
    m.message = "m";
    const QByteArray frame = m.encoded();
    EXPECT_EQ(Message::decode(frame), m) << frame.constData();
    // The 32 keys of kWrongTypes plus type. A field added to Message needs a value here, a row in
    // that table and a higher count.
    EXPECT_EQ(QJsonDocument::fromJson(frame).object().size(), 33);
}

// A loginRequired of true outranks any status word. Without it, a missing status gives unknown,
// while a word that is not recognised gives locked, and so do "Ready" in the wrong case and the
// literal "unknown".
TEST(RemoteDevice, AvailabilityFollowsTheSignInFlagThenTheStatusWord)
{
    using A = RemoteAvailability;
    struct Case {
        std::optional<QString> status;
        std::optional<bool> loginRequired;
        std::optional<bool> signIn;
        A availability;
        // Whether a sign-in note is expected. It takes signIn true and an availability that
        // permits viewing, so "locked" with signIn true has none.
        bool note;
    };
    const Case cases[] = {
        {std::nullopt, std::nullopt, std::nullopt, A::unknown, false},
        {QString("unknown"), std::nullopt, std::nullopt, A::locked, false},
        {QString("sleeping"), std::nullopt, std::nullopt, A::locked, false},
        {QString("Ready"), std::nullopt, std::nullopt, A::locked, false},
        {QString("ready"), std::nullopt, true, A::ready, true},
        {QString("viewOnly"), false, true, A::viewOnly, true},
        {std::nullopt, std::nullopt, true, A::unknown, true},
        {QString("locked"), std::nullopt, true, A::locked, false},
        {QString("ready"), std::nullopt, false, A::ready, false},
        {QString("ready"), true, true, A::loginRequired, false},
        {QString("busy"), true, std::nullopt, A::loginRequired, false},
        {QString("asleep"), false, std::nullopt, A::asleep, false},
    };
    for (const Case& c : cases) {
        const RemoteDevice d{"id", "name", c.status, c.loginRequired, std::nullopt, c.signIn, std::nullopt};
        const std::string what = c.status.value_or("(none)").toStdString();
        EXPECT_EQ(d.availability(), c.availability) << what;
        EXPECT_EQ(d.signInNote().has_value(), c.note) << what;
    }
    // The parentheses around the braces keep their commas from splitting the macro's arguments.
    EXPECT_EQ(RemoteDevice({"i", "n", {}, {}, {}, true, {}}).signInNote(),
              "At the sign-in screen. Connect, then type this computer’s password.");
}

TEST(RemoteAvailability, EachCaseHasItsWordRightsAndGuidance)
{
    using A = RemoteAvailability;
    struct Row {
        A availability;
        // The word in both directions: rawValue must produce it and remoteAvailability must read
        // it back.
        const char* raw;
        bool view;
        bool control;
        // Null means that no guidance is given.
        const char* guidance;
    };
    // Unknown grants both rights, so a device that reports no status can still be tried. Only
    // viewOnly separates the two rights.
    const Row rows[] = {
        {A::unknown, "unknown", true, true, nullptr},
        {A::ready, "ready", true, true, nullptr},
        {A::locked, "locked", false, false, "Unlock this computer to connect."},
        {A::loginRequired, "loginRequired", false, false,
         "Sign in to the Linux account running Molvik, then select this computer again."},
        {A::asleep, "asleep", false, false, "Wake this computer’s display to connect."},
        {A::needsScreen, "needsScreen", false, false, "Allow Screen Recording for Molvik on this computer."},
        {A::viewOnly, "viewOnly", true, false, "For Control, allow Accessibility for Molvik on this computer."},
        {A::busy, "busy", false, false, "This computer is in another session. Try again when it ends."},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(rawValue(r.availability), r.raw);
        EXPECT_EQ(remoteAvailability(r.raw), r.availability) << r.raw;
        EXPECT_EQ(canView(r.availability), r.view) << r.raw;
        EXPECT_EQ(canControl(r.availability), r.control) << r.raw;
        // A null pointer is mapped to nullopt, since an empty text would not equal an absent one.
        EXPECT_EQ(guidance(r.availability), r.guidance ? std::optional<QString>(r.guidance) : std::nullopt) << r.raw;
    }
    // Matching is exact, and an unmatched word gives nullopt here; turning it into locked is done
    // by RemoteDevice.
    EXPECT_EQ(remoteAvailability("READY"), std::nullopt);
    EXPECT_EQ(remoteAvailability(""), std::nullopt);
}

TEST(SignalMessage, NamesLoseControlsAndFormatCharactersAndKeep38Scalars)
{
    const QString face = QString::fromUtf8("😀"); // two UTF-16 units, one scalar
    // The rows fix the order of steps: drop control and format characters, cut to 38 scalars, then
    // trim. Two spaces and 40 b's are cut to 2 + 36 and trimmed to 36 b's; trimming first would
    // leave 38. A leading U+200E is gone before the cut, so all 38 c's stay. A name with nothing
    // left becomes "Molvik".
    const std::pair<QString, QString> cases[] = {
        {QString(50, u'a'), QString(38, u'a')},
        {"  " + QString(40, u'b'), QString(36, u'b')},
        {" \t\x01\n \x07 ", "Molvik"},
        {"", "Molvik"},
        {"Stu\tdio", "Studio"},
        {"Stu\u200Bdio\u202E", "Studio"},
        {"Studio \u00A0", "Studio"},
        {face.repeated(40), face.repeated(38)},
        {"\u200E" + QString(38, u'c') + "d", QString(38, u'c')},
    };
    for (const auto& [name, cleaned] : cases) {
        EXPECT_EQ(remote::cleanedName(name), cleaned) << name.toStdString();
        // hello cleans the name itself, so callers may pass it raw.
        EXPECT_EQ(Message::hello(name).name, cleaned);
    }
}
