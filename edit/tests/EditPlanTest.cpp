/*
 * Tests an edit plan, meaning the title, ending and scenes that describe a cut. The tests cover
 * which rule validate reports first, what a fresh draft contains, how strictly the JSON form is
 * read, and how styles and layouts are written as text. The validation table relies on two
 * helpers: planOf builds a plan, and issueOf turns the EditIssue that validate throws into its
 * sentence, so each row compares plain strings.
 */
#include "edit/EditPlan.h"

#include <gtest/gtest.h>

#include <limits>

using namespace molvik;

namespace {

// These are full copies of the sentences, so a change of wording in the validator fails the table
// just as a change of rule does.
const QString kDurationIssue = QStringLiteral("Choose a video between one second and two hours long.");
const QString kCountIssue = QStringLiteral("Use one to eight scenes.");
const QString kTextIssue = QStringLiteral("Use up to 54 characters for the title and 48 for the ending.");
const QString kLabelIssue = QStringLiteral("Use up to 42 characters per chapter.");

QString sceneIssue(int n)
{
    return QStringLiteral("Check scene %1. Keep scenes in order, within the video and at least one second long.").arg(n);
}

// The sentence validate reports, or an empty text when the plan passes.
QString issueOf(const EditPlan& plan, double duration)
{
    // An EditIssue that carries no sentence comes back as a placeholder, so it cannot be mistaken
    // for a passing plan, whose result is empty. Other exception types are not caught here and
    // fail the test.
    try {
        plan.validate(duration);
        return {};
    } catch (const EditIssue& issue) {
        return issue.errorDescription.value_or(QStringLiteral("(no sentence)"));
    }
}

// Scenes come first and the title has a passing default, so a row names only what it tests.
// EditPlan itself takes title, ending, then scenes.
EditPlan planOf(std::vector<EditSegment> segments, QString title = QStringLiteral("Tour"), QString outro = {})
{
    return EditPlan{std::move(title), std::move(outro), std::move(segments)};
}

// One visible character, but five UTF-16 units: two for the woman, one for the joiner, two for the
// laptop. A title of 54 of these has a size() of 270 and must still pass, so the limit has to
// count whole characters.
const QString kEmoji = QString::fromUtf8("\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x92\xBB"); // woman technologist (ZWJ)

struct Case {
    const char* name;
    EditPlan plan;
    double duration;
    QString expected;
};

} // namespace

TEST(EditPlan, ValidationReportsTheFirstRuleBroken)
{
    const double inf = std::numeric_limits<double>::infinity();
    // NaN compares false with every number, so a rule written only as "refuse if value < limit"
    // would let it through. The rows using it demand a refusal.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // A scene from 0 to 1 s fits within every duration that passes, so rows built on it can fail
    // only on the duration or the text.
    const auto one = std::vector<EditSegment>{{0, 1, {}}};
    std::vector<EditSegment> eightInOrder, nineInOrder;
    // Scenes 0 to 7 go to the first list and the ninth to the second, which then gets the first
    // eight put in front. Both lists are in order with scenes of one second, so only the count
    // differs.
    for (int i = 0; i < 9; ++i)
        (i < 8 ? eightInOrder : nineInOrder).push_back(EditSegment{double(i), double(i + 1), {}});
    nineInOrder.insert(nineInOrder.begin(), eightInOrder.begin(), eightInOrder.end());

    // Some rows break two rules to pin the order of checks: duration before scene count, then
    // scene by scene, with times before the label. A long label in scene 1 therefore wins over an
    // overlap in scene 2. Other rows pin a small tolerance: a length of 0.9999 s and an end of
    // 60.0001 s in a 60 s video pass, while 0.9998 s and 60.001 s do not.
    const Case cases[] = {
        {"duration exactly 1", planOf(one), 1, {}},
        {"duration exactly 7200", planOf(one), 7200, {}},
        {"duration 0.999", planOf(one), 0.999, kDurationIssue},
        {"duration 7200.001", planOf(one), 7200.001, kDurationIssue},
        {"duration infinite", planOf(one), inf, kDurationIssue},
        {"duration NaN", planOf(one), nan, kDurationIssue},
        {"duration before scene count", planOf({}), 0.5, kDurationIssue},
        {"no scenes", planOf({}), 60, kCountIssue},
        {"eight scenes", planOf(eightInOrder), 60, {}},
        {"nine scenes", planOf(nineInOrder), 60, kCountIssue},
        {"title of 54", planOf(one, QString(54, 'a')), 60, {}},
        {"title of 55", planOf(one, QString(55, 'a')), 60, kTextIssue},
        {"title of 54 emoji", planOf(one, kEmoji.repeated(54)), 60, {}},
        {"title of 55 emoji", planOf(one, kEmoji.repeated(55)), 60, kTextIssue},
        {"trailing space counts", planOf(one, QString(54, 'a') + ' '), 60, kTextIssue},
        {"empty title", planOf(one, {}), 60, {}},
        {"outro of 48", planOf(one, {}, QString(48, 'b')), 60, {}},
        {"outro of 49", planOf(one, {}, QString(49, 'b')), 60, kTextIssue},
        {"scene 1 before 0", planOf({{-0.5, 5, {}}}), 60, sceneIssue(1)},
        {"scene 1 at 0", planOf({{0, 5, {}}}), 60, {}},
        {"length 0.9999", planOf({{10, 10.9999, {}}}), 60, {}},
        {"length 0.9998", planOf({{10, 10.9998, {}}}), 60, sceneIssue(1)},
        {"end at duration + 0.0001", planOf({{50, 60.0001, {}}}), 60, {}},
        {"end at duration + 0.001", planOf({{50, 60.001, {}}}), 60, sceneIssue(1)},
        {"scenes touch", planOf({{0, 5, {}}, {5, 9, {}}}), 60, {}},
        {"scenes overlap", planOf({{0, 5, {}}, {4.9, 9, {}}}), 60, sceneIssue(2)},
        {"gap allowed", planOf({{0, 5, {}}, {20, 30, {}}}), 60, {}},
        {"scene 3 out of order", planOf({{0, 5, {}}, {6, 9, {}}, {2, 4, {}}}), 60, sceneIssue(3)},
        {"infinite end", planOf({{0, inf, {}}}), 60, sceneIssue(1)},
        {"NaN start", planOf({{nan, 5, {}}}), 60, sceneIssue(1)},
        {"time before label in one scene", planOf({{0, 5, {}}, {4, 9, QString(50, 'c')}}), 60, sceneIssue(2)},
        {"earlier label before later time", planOf({{0, 5, QString(43, 'c')}, {4, 9, {}}}), 60, kLabelIssue},
        {"label of 42", planOf({{0, 5, QString(42, 'c')}}), 60, {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(issueOf(c.plan, c.duration), c.expected) << c.name;
}

TEST(EditPlan, DraftTrimsAndCutsTheTitle)
{
    // Whitespace alone trims to nothing, and the style then supplies the title. The single scene
    // spans the whole duration.
    const auto blank = EditPlan::draft(QStringLiteral("   \n"), 90, EditStyle::launch);
    EXPECT_EQ(blank.title, QStringLiteral("Launch reel"));
    EXPECT_EQ(blank.outro, QString());
    ASSERT_EQ(blank.segments.size(), 1u);
    // The extra parentheses keep the macro from splitting its arguments at the commas inside the
    // braces.
    EXPECT_EQ(blank.segments[0], (EditSegment{0, 90, {}}));

    EXPECT_EQ(EditPlan::draft({}, 5, EditStyle::tour).title, QStringLiteral("Product tour"));
    EXPECT_EQ(EditPlan::draft({}, 5, EditStyle::lesson).title, QStringLiteral("Walkthrough"));
    EXPECT_EQ(EditPlan::draft(QStringLiteral("  My demo \t"), 5, EditStyle::tour).title, QStringLiteral("My demo"));

    const QString sixty = QStringLiteral("abcdefghij").repeated(6);
    EXPECT_EQ(EditPlan::draft(sixty, 5, EditStyle::tour).title, sixty.left(54));
    // Cut after whole characters, never inside an emoji sequence.
    EXPECT_EQ(EditPlan::draft(kEmoji.repeated(60), 5, EditStyle::tour).title, kEmoji.repeated(54));

    // Taken as it is, so validation then fails on the duration.
    const auto tooLong = EditPlan::draft(QStringLiteral("x"), 9000, EditStyle::tour);
    EXPECT_EQ(tooLong.segments[0], (EditSegment{0, 9000, {}}));
    EXPECT_EQ(issueOf(tooLong, 9000), kDurationIssue);
}

TEST(EditPlan, JsonIsStrictAndKeepsItsKeyOrder)
{
    const EditPlan plan{QStringLiteral("Tour"), QStringLiteral("Thanks"), {{1.5, 4, QStringLiteral("Intro")}}};
    // The bytes are compared because parsed objects would not reveal a changed key order. The end
    // of 4 must also be written without a fraction.
    EXPECT_EQ(plan.toJsonBytes(),
              QByteArray(R"({"title":"Tour","outro":"Thanks","segments":[{"start":1.5,"end":4,"label":"Intro"}]})"));
    EXPECT_EQ(EditPlan::fromJson(plan.toJson()), plan);
    // A quote, a line break and a backslash must survive being written and read. This plan has no
    // scenes, which validate refuses, so decoding has to leave that rule alone.
    const EditPlan quoted{QStringLiteral("A \"b\"\n"), QStringLiteral("\\"), {}};
    EXPECT_EQ(EditPlan::fromJson(json::parseObject(quoted.toJsonBytes())), quoted);

    const auto decode = [](const char* text) { return EditPlan::fromJson(json::parseObject(QByteArray(text))); };
    // Unknown keys are ignored, both in the plan and inside a scene.
    EXPECT_EQ(decode(R"({"title":"T","outro":"","segments":[{"start":0,"end":2,"label":"","x":1}],"extra":true})"),
              (EditPlan{QStringLiteral("T"), {}, {{0, 2, {}}}}));

    // Each text has a single defect. A missing or null ending is not read as an empty one, and "0"
    // in quotes is not converted to a number.
    const char* refused[] = {
        R"({"title":"T","segments":[]})",
        R"({"title":"T","outro":null,"segments":[]})",
        R"({"title":"T","outro":3,"segments":[]})",
        R"({"title":"T","outro":"","segments":{}})",
        R"({"title":"T","outro":"","segments":[{"start":0,"end":2}]})",
        R"({"title":"T","outro":"","segments":[{"start":"0","end":2,"label":""}]})",
        R"({"title":"T","outro":"","segments":[{"start":0,"end":null,"label":""}]})",
        R"({"title":"T","outro":"","segments":[7]})",
    };
    for (const char* text : refused)
        EXPECT_THROW(decode(text), json::DecodeError) << text;
}

TEST(EditPlan, EnumerationsTravelAsTheirRawValues)
{
    for (auto style : kAllEditStyles)
        EXPECT_EQ(json::decode<EditStyle>(rawValue(style)), style);
    for (auto layout : kAllPresenterLayouts)
        EXPECT_EQ(json::decode<PresenterLayout>(rawValue(layout)), layout);
    // The loops above would still pass if writing and reading changed together, so two raw values
    // are fixed literally.
    EXPECT_EQ(rawValue(EditStyle::lesson), QStringLiteral("lesson"));
    EXPECT_EQ(rawValue(PresenterLayout::cutaway), QStringLiteral("cutaway"));
    EXPECT_THROW(json::decode<EditStyle>(QStringLiteral("Tour")), json::DecodeError);
    EXPECT_THROW(json::decode<PresenterLayout>(QJsonValue(1)), json::DecodeError);
}
