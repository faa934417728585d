/*
 * Checks which slugs an app may have and how its scheme, callback and addresses are derived from
 * the slug. make answers a refused slug with an empty optional, while vennaro gives the built-in
 * app directly. The service supplies the site in front of the path: production unless a loopback
 * service is passed in.
 */
#include "account/QuenvarlinApp.h"

#include <gtest/gtest.h>

using namespace molvik;

TEST(QuenvarlinApp, SlugRules)
{
    struct Case {
        QString slug;
        bool accepted;
    };
    // The lengths sit on both sides of the limits: 1 is refused and 2 accepted, 40 accepted and 41
    // refused. A slug starts with a lower-case letter; digits and hyphens may follow, even doubled
    // or at the end. The trailing newline has a row because a pattern ending in a dollar sign can
    // match before it.
    const Case cases[] = {
        {QStringLiteral("vennaro"), true},
        {QStringLiteral("trelvack"), false}, // matches the pattern but is reserved
        {QStringLiteral("a"), false},
        {QStringLiteral("ab"), true},
        {QString(40, QLatin1Char('a')), true},
        {QString(41, QLatin1Char('a')), false},
        {QStringLiteral("notes-2"), true},
        {QStringLiteral("ends-"), true},
        {QStringLiteral("a--b"), true},
        {QStringLiteral("2notes"), false},
        {QStringLiteral("-notes"), false},
        {QStringLiteral("Notes"), false},
        {QStringLiteral("noTes"), false},
        {QStringLiteral("no_tes"), false},
        {QStringLiteral("no.tes"), false},
        {QStringLiteral("no tes"), false},
        {QStringLiteral(" notes"), false},
        {QStringLiteral("notes\n"), false},
        {QStringLiteral("nötes"), false},
        {QStringLiteral(""), false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(QuenvarlinApp::make(c.slug).has_value(), c.accepted) << c.slug.toStdString();
}

TEST(QuenvarlinApp, AddressesFollowFromTheSlug)
{
    const QuenvarlinApp& own = QuenvarlinApp::vennaro();
    EXPECT_EQ(own.slug(), QStringLiteral("vennaro"));
    // The built-in app is an exception: its scheme and path do not contain its slug. Other apps
    // get a prefixed scheme and a path below /api/apps.
    EXPECT_EQ(own.scheme(), QStringLiteral("trelvack"));
    EXPECT_EQ(own.callback(), QStringLiteral("trelvack://signin"));
    EXPECT_EQ(own.base(), QUrl(QStringLiteral("https://quenvarlin.ai/api/trelvack")));
    EXPECT_EQ(own.auth(QStringLiteral("start")), QUrl(QStringLiteral("https://quenvarlin.ai/api/trelvack/auth/start")));

    const auto other = QuenvarlinApp::make(QStringLiteral("notes-2"));
    ASSERT_TRUE(other);
    EXPECT_EQ(other->scheme(), QStringLiteral("ai.quenvarlin.notes-2"));
    EXPECT_EQ(other->callback(), QStringLiteral("ai.quenvarlin.notes-2://signin"));
    EXPECT_EQ(other->base(), QUrl(QStringLiteral("https://quenvarlin.ai/api/apps/notes-2")));
    EXPECT_EQ(other->base(), other->base());

    // Two apps built separately from one slug are equal by value.
    EXPECT_EQ(*QuenvarlinApp::make(QStringLiteral("notes-2")), *other);
    EXPECT_FALSE(*other == own);
}

TEST(QuenvarlinApp, PlainHttpOnlyForTheLoopbackTestService)
{
    EXPECT_EQ(QuenvarlinService::production().site().scheme(), QStringLiteral("https"));
    EXPECT_FALSE(QuenvarlinService::production().allowsLoopback());
    EXPECT_EQ(QuenvarlinService::production().origin(), QStringLiteral("https://quenvarlin.ai"));

    // Port 4100 ends up in the base address; the name given as second argument does not.
    const QuenvarlinService local = QuenvarlinService::loopbackForTests(4100, QStringLiteral("id.test"));
    EXPECT_TRUE(local.allowsLoopback());
    EXPECT_EQ(QuenvarlinApp::vennaro(local).base(), QUrl(QStringLiteral("http://127.0.0.1:4100/api/trelvack")));
}
