/*
 * Covers saved computers and what is built on them: checked construction of an entry, its web and
 * terminal links, the store that keeps entries in user defaults, the export for voice shortcuts,
 * the links that open the remote screen, and a session without sockets. An entry is validated when
 * it is constructed, so the store loads by trying to build each stored element and passes over
 * those that fail. Refusals arrive as RemoteMacError, and the cases compare its kind. Stores here
 * write to in-memory defaults, and a second store over the same defaults shows what was really
 * persisted.
 */
#include "platform/UserDefaults.h"
#include "remote/protocol/RemoteMac.h"
#include "remote/protocol/RemoteRequest.h"
#include "remote/protocol/RemoteSession.h"
#include "remote/protocol/VoiceShortcut.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <variant>

using namespace molvik;

namespace molvik {
// GoogleTest finds this by argument-dependent lookup, so it has to sit in the type's own
// namespace. A failed comparison then prints the entry as JSON instead of raw bytes.
void PrintTo(const RemoteMac& mac, std::ostream* os)
{
    *os << mac.toJson().constData();
}
} // namespace molvik

namespace {

using Kind = RemoteMacError::Kind;

// The error a checked build gives, or none when it builds.
std::optional<Kind> refusal(const QString& name, const QString& host, RemoteMacRoute route)
{
    try {
        (void)RemoteMac(QUuid::createUuid(), name, host, route);
        return std::nullopt;
    } catch (const RemoteMacError& e) {
        return e.kind();
    }
}

RemoteMac mac(const char* name, const char* host, RemoteMacRoute route = RemoteMacRoute::network)
{
    // Each call draws a new id, so two entries made from the same name and host are still
    // different entries to the store.
    return RemoteMac(QUuid::createUuid(), name, host, route);
}

const QString kA = "0F8FAD5B-D9CB-469F-A165-70867728950E";
const QString kB = "7C9E6679-7425-40DE-944B-E07FC1F90AE7";

QByteArray stored(const QString& id, const QString& name, const QString& host, const QString& route)
{
    // The four-argument arg() fills all places in one pass, so a percent sign in a value is not
    // replaced again. Nothing is escaped, so values must not hold quotes or backslashes.
    return QString(R"({"id":"%1","name":"%2","host":"%3","route":"%4"})").arg(id, name, host, route).toUtf8();
}

} // namespace

TEST(RemoteMac, AddressesAreHostNamesOrCanonicalIPv4PerRoute)
{
    // A label may have 63 characters, so one more letter is refused. The whole name may have 253:
    // three labels of 63, three dots and a last label of 61 make 253, and 62 makes 254.
    const QString l63(63, u'a');
    struct Case {
        QString host;
        std::optional<Kind> network;
        std::optional<Kind> web;
    };
    const std::optional<Kind> ok;
    const Kind bad = Kind::invalidAddress;
    const Kind badWeb = Kind::invalidWebHost;
    // The last label decides whether a name is read as a number: all digits, or 0x followed by
    // nothing but hex digits, must then be a canonical IPv4 address. So host.0x fails and host.0xg
    // passes. The web route also wants a dot, no IPv4 address and no digit in a last label like
    // co1. Spaces and tabs around the host are trimmed, but a line break is refused.
    const Case cases[] = {
        {"studio.local", ok, ok},
        {"Studio.LOCAL", ok, ok},
        {"  studio.local\t", ok, ok},
        {"studio", ok, badWeb},
        {"192.168.1.20", ok, badWeb},
        {"0.0.0.0", ok, badWeb},
        {"255.255.255.255", ok, badWeb},
        {"192.168.01.20", bad, badWeb},
        {"192.168.1", bad, badWeb},
        {"1.2.3.4.5", bad, badWeb},
        {"1.2.3.256", bad, badWeb},
        {"1..3.4", bad, badWeb},
        {"١٩٢.١٦٨.١.٢", bad, badWeb},
        {"studio.local.", bad, badWeb},
        {".studio.local", bad, badWeb},
        {"host.123", bad, badWeb},
        {"host.0x", bad, badWeb},
        {"host.0X1f", bad, badWeb},
        {"host.0xg", ok, ok},
        {"0x1f", bad, badWeb},
        {"-studio.local", bad, badWeb},
        {"studio-.local", bad, badWeb},
        {"my-studio.local", ok, ok},
        {l63 + ".local", ok, ok},
        {l63 + "a.local", bad, badWeb},
        {l63 + "." + l63 + "." + l63 + "." + QString(61, u'd'), ok, ok},
        {l63 + "." + l63 + "." + l63 + "." + QString(62, u'd'), bad, badWeb},
        {"user@studio.local", bad, badWeb},
        {"studio.local:22", bad, badWeb},
        {"ssh://studio.local", bad, badWeb},
        {"studio.local/path", bad, badWeb},
        {"stu dio.local", bad, badWeb},
        {"stu_dio.local", bad, badWeb},
        {"stüdio.local", bad, badWeb},
        {"studio.local\n", bad, badWeb},
        {"desk.example.co1", ok, badWeb},
        {"", bad, badWeb},
        {" \t ", bad, badWeb},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(refusal("", c.host, RemoteMacRoute::network), c.network) << c.host.toStdString();
        EXPECT_EQ(refusal("", c.host, RemoteMacRoute::web), c.web) << c.host.toStdString();
    }
    // Trimmed, kept as typed, and standing in for an empty name.
    const RemoteMac typed(QUuid::createUuid(), " \t", "  Studio.Local ", RemoteMacRoute::network);
    EXPECT_EQ(typed.host(), "Studio.Local");
    EXPECT_EQ(typed.name(), "Studio.Local");
}

TEST(RemoteMac, NamesAreShortSingleLinesUnlessTheyAreTheHost)
{
    // At 81 characters this is one too long for an ordinary name, yet it is a valid host. It
    // passes as a name only because it equals the host after trimming.
    const QString longHost = QString(40, u'a') + "." + QString(40, u'b');
    struct Case {
        QString name;
        QString host;
        std::optional<Kind> refusal;
    };
    // Length is counted in characters as a reader sees them, not in UTF-16 units. Line breaks,
    // inner tabs, the line separator U+2028 and the direction override U+202E are refused, while
    // tabs at the ends are trimmed away.
    const Case cases[] = {
        {QString(80, u'n'), "studio.local", std::nullopt},
        {QString(81, u'n'), "studio.local", Kind::invalidLabel},
        {longHost, longHost, std::nullopt},
        {" " + longHost + "\t", longHost, std::nullopt},
        {QString("e\u0301").repeated(80), "studio.local", std::nullopt}, // 80 characters, 160 units
        {"\tStudio A\t", "studio.local", std::nullopt},
        {"Studio\nA", "studio.local", Kind::invalidLabel},
        {"Studio A\n", "studio.local", Kind::invalidLabel},
        {"Studio\tA", "studio.local", Kind::invalidLabel},
        {"Studio\u2028A", "studio.local", Kind::invalidLabel},
        {"Studio\u202EA", "studio.local", Kind::invalidLabel},
        // The host is judged first.
        {"Studio\nA", "bad host", Kind::invalidAddress},
    };
    for (const Case& c : cases)
        EXPECT_EQ(refusal(c.name, c.host, RemoteMacRoute::network), c.refusal) << c.name.toStdString();
    EXPECT_EQ(RemoteMac(QUuid::createUuid(), "\tStudio A\t", "studio.local", RemoteMacRoute::network).name(),
              "Studio A");
}

TEST(RemoteMac, ErrorsAndRoutesHaveTheirTexts)
{
    EXPECT_EQ(RemoteMacError(Kind::invalidAddress).errorDescription(),
              "Enter a hostname or IPv4 address without a username, port or URL.");
    EXPECT_EQ(RemoteMacError(Kind::invalidLabel).errorDescription(), "Use a short, single-line name up to 80 characters.");
    EXPECT_EQ(RemoteMacError(Kind::invalidUser).errorDescription(),
              "Use the computer account’s short name without spaces, passwords or a host address.");
    EXPECT_EQ(RemoteMacError(Kind::invalidWebHost).errorDescription(),
              "Enter an existing browser desktop’s domain, such as desk.example.com. Omit the scheme and path.");
    EXPECT_EQ(RemoteMacError(Kind::duplicate).errorDescription(), "That computer is already saved for this connection.");
    QStringList titles;
    // Walking the route list checks its order together with the titles.
    for (const RemoteMacRoute route : kRemoteMacRoutes)
        titles << title(route);
    EXPECT_EQ(titles, (QStringList{"Files & SSH", "Web"}));
}

TEST(RemoteMac, WebDesktopsOpenOverHttpsAndNetworkComputersOverSsh)
{
    EXPECT_EQ(mac("Desk", "desk.example.com", RemoteMacRoute::web).webURL(), QUrl("https://desk.example.com"));
    EXPECT_EQ(mac("Studio", "studio.local").webURL(), std::nullopt);

    const RemoteMac studio = mac("Studio", "studio.local");
    // One underscore, 59 letters and four more characters make 64, the longest user name allowed,
    // and they use the permitted punctuation. A name may start with a letter or an underscore, but
    // not with a digit, dot or hyphen.
    const QString allowed64 = "_" + QString(59, u'a') + "0.-_";
    const std::pair<QString, std::variant<QString, Kind>> cases[] = {
        {"", QString("ssh://studio.local")},
        {"admin", QString("ssh://admin@studio.local")},
        {"_svc.backup-2", QString("ssh://_svc.backup-2@studio.local")},
        {allowed64, "ssh://" + allowed64 + "@studio.local"},
        {allowed64 + "a", Kind::invalidUser},
        {"1admin", Kind::invalidUser},
        {".admin", Kind::invalidUser},
        {"-admin", Kind::invalidUser},
        {"ad@min", Kind::invalidUser},
        {"admin:secret", Kind::invalidUser},
        {"ad min", Kind::invalidUser},
        {"ädmin", Kind::invalidUser},
    };
    for (const auto& [user, expected] : cases) {
        // Holds either the link or the kind of refusal, so one comparison covers both outcomes. An
        // empty user gives a link without the @ part.
        std::variant<QString, Kind> got;
        try {
            got = studio.terminalURL(user).toString();
        } catch (const RemoteMacError& e) {
            got = e.kind();
        }
        EXPECT_EQ(got, expected) << user.toStdString();
    }
    EXPECT_EQ(mac("IP", "192.168.1.20").terminalURL("me"), QUrl("ssh://me@192.168.1.20"));
    // The route is judged before the user: "ad min" would be an invalid user on a network
    // computer, but here it gives the same address error as a valid name.
    for (const char* user : {"", "admin", "ad min"}) {
        try {
            (void)mac("Desk", "desk.example.com", RemoteMacRoute::web).terminalURL(user);
            ADD_FAILURE() << user;
        } catch (const RemoteMacError& e) {
            EXPECT_EQ(e.kind(), Kind::invalidAddress);
        }
    }
}

TEST(RemoteMacStore, LoadsEachEntryOnItsOwnAndSkipsWhatItCannotRead)
{
    MemoryDefaults defaults;
    // Of these seven elements two load. The first has the route value screenSharing, which reads
    // as network. The second repeats its id, the third has no route, the fourth has a bad host,
    // and the next two are not JSON bytes at all. The last loads although its members are in
    // another order, its id is in lower case and its host has a leading space.
    defaults.setArray(RemoteMacStore::kKey,
                      {stored(kA, "Studio", "studio.local", "screenSharing"), stored(kA, "Again", "x.local", "network"),
                       QByteArray(R"({"id":"7C9E6679-7425-40DE-944B-E07FC1F90AE7","name":"No route","host":"y.local"})"),
                       stored(kB, "Bad", "bad host", "network"), QStringLiteral("text"), qlonglong(7),
                       QByteArray(R"({"route":"web","host":" desk.example.com","name":"","id":"7c9e6679-7425-40de-944b-e07fc1f90ae7"})")});
    RemoteMacStore store(defaults);
    ASSERT_EQ(store.macs().size(), 2u);
    EXPECT_EQ(store.macs()[0], RemoteMac(QUuid(kA), "Studio", "studio.local", RemoteMacRoute::network));
    // The empty name was replaced by the trimmed host when the entry was built, so both sides
    // carry desk.example.com as their name.
    EXPECT_EQ(store.macs()[1], RemoteMac(QUuid(kB), "", "desk.example.com", RemoteMacRoute::web));
    EXPECT_EQ(defaults.array(RemoteMacStore::kKey)->size(), 7); // loading writes nothing
}

TEST(RemoteMacStore, WritesMembersInDeclaredOrderWithUpperCaseIds)
{
    MemoryDefaults defaults;
    RemoteMacStore store(defaults);
    // Built from a lower-case id to show that writing restores upper case; the quotes in the name
    // show that the writer escapes them.
    const RemoteMac m(QUuid(kA.toLower()), "Studio \"A\"", "studio.local", RemoteMacRoute::network);
    store.save(m);
    const auto array = defaults.array(RemoteMacStore::kKey);
    ASSERT_TRUE(array && array->size() == 1);
    EXPECT_EQ(array->at(0).toByteArray(),
              R"({"id":"0F8FAD5B-D9CB-469F-A165-70867728950E","name":"Studio \"A\"","host":"studio.local","route":"network"})");
    EXPECT_EQ(RemoteMacStore(defaults).macs(), std::vector<RemoteMac>{m});
    store.remove(m);
    EXPECT_TRUE(RemoteMacStore(defaults).macs().empty());
    // Removing the last entry leaves an empty array under the key, not a missing key.
    EXPECT_TRUE(defaults.array(RemoteMacStore::kKey)->isEmpty());
}

TEST(RemoteMacStore, SavingRefusesDuplicatesEditsInPlaceAndCarriesUnreadableEntries)
{
    MemoryDefaults defaults;
    // The route "tunnel" is unknown to the loader, so this element is unreadable here, but a save
    // must still keep its bytes unchanged.
    const QByteArray future = stored(kB, "New", "n.local", "tunnel");
    defaults.setArray(RemoteMacStore::kKey, {stored(kA, "Old", "old.local", "screenSharing"), future, QStringLiteral("text")});
    RemoteMacStore store(defaults);
    const RemoteMac a = mac("A", "Studio.local");
    store.save(a);
    // Saving writes the whole list again, so the loaded entry now carries network in place of its
    // old route value.
    EXPECT_EQ(defaults.array(RemoteMacStore::kKey)->at(0).toByteArray(), stored(kA, "Old", "old.local", "network"));

    const QVariantList before = *defaults.array(RemoteMacStore::kKey);
    try {
        // A host is a duplicate when it matches without regard to case on the same route. The
        // refusal has to come before any change, so both the stored array and the list in memory
        // are compared afterwards.
        store.save(mac("B", "studio.LOCAL"));
        ADD_FAILURE() << "a duplicate was saved";
    } catch (const RemoteMacError& e) {
        EXPECT_EQ(e.kind(), Kind::duplicate);
    }
    EXPECT_EQ(*defaults.array(RemoteMacStore::kKey), before);
    EXPECT_EQ(store.macs().size(), 2u);

    // The same host is allowed once per route, so the web entry does not clash with the network
    // one.
    store.save(mac("C", "studio.local", RemoteMacRoute::web));
    // Keeping the id makes this an edit: it takes the old place in the list, and its own earlier
    // host does not count as a duplicate.
    const RemoteMac renamed(a.id(), "Renamed", "STUDIO.local", RemoteMacRoute::network);
    store.save(renamed);
    ASSERT_EQ(store.macs().size(), 3u);
    EXPECT_EQ(store.macs()[1], renamed);

    auto array = *defaults.array(RemoteMacStore::kKey);
    // Three readable entries come first, in list order, followed by the two unreadable elements in
    // their old order. That puts the unknown route at index 3 and the plain text at 4.
    ASSERT_EQ(array.size(), 5);
    EXPECT_EQ(array[3].toByteArray(), future);
    EXPECT_EQ(array[4], QVariant(QStringLiteral("text")));
    // The stored entry has since been renamed, so removal goes by id and not by comparing whole
    // values. Old and C remain, with the two unreadable elements behind them.
    store.remove(a);
    array = *defaults.array(RemoteMacStore::kKey);
    EXPECT_EQ(array.size(), 4);
    EXPECT_EQ(array.mid(2), (QVariantList{future, QStringLiteral("text")}));
    EXPECT_EQ(store.macs().size(), 2u);
    EXPECT_EQ(RemoteMacStore(defaults).macs(), store.macs());
}

TEST(VoiceShortcut, ExportsNicknamesOrPositionsWithIdsOnly)
{
    // The first has no name of its own, so it carries its host as the name. The third has a name
    // that differs from its host only in case. Both count as unnamed and must be exported by
    // position.
    const std::vector<RemoteMac> macs{mac("", "studio.local"), mac("Desk", "desk.local"),
                                      mac("LAB.local", "lab.LOCAL", RemoteMacRoute::web)};
    const QByteArray data = VoiceShortcut::exportData(macs);
    EXPECT_FALSE(data.startsWith("\xEF\xBB\xBF"));
    const QJsonArray array = QJsonDocument::fromJson(data).array();
    ASSERT_EQ(array.size(), 3);
    // The number is the place in the full list, not a count of unnamed entries, so the third is
    // Computer 3 even though only one unnamed entry precedes it.
    const char* names[] = {"Computer 1", "Desk", "Computer 3"};
    for (int i = 0; i < 3; ++i) {
        const QJsonObject o = array[i].toObject();
        EXPECT_EQ(o.keys(), (QStringList{"id", "name"}));
        EXPECT_EQ(o["id"].toString(), macs[size_t(i)].id().toString(QUuid::WithoutBraces).toUpper());
        EXPECT_EQ(o["name"].toString(), names[i]);
    }
    // All three hosts contain this word in lower case or, for the third, in its name, so finding
    // it would mean an address had leaked into the export.
    EXPECT_FALSE(data.contains("local"));
    EXPECT_LT(data.indexOf("\"id\""), data.indexOf("\"name\""));
    EXPECT_GT(data.count('\n'), 8); // one member a line

    const QJsonDocument empty = QJsonDocument::fromJson(VoiceShortcut::exportData({}));
    EXPECT_TRUE(empty.isArray() && empty.array().isEmpty());
}

TEST(RemoteRequest, ReadsTheLinkExactlyAsWritten)
{
    const QString id = "0f8fad5b-d9cb-469f-a165-70867728950e";
    const RemoteRequest list{RemoteRequest::Kind::list, {}};
    const RemoteRequest review{RemoteRequest::Kind::review, QUuid(id)};
    // The text is matched as written, with no URL normalising: capitals in the scheme or host are
    // refused, and so are queries, fragments and outer spaces. Only the id may be in either case.
    // It must have its hyphens in the standard places, so one moved by a single digit fails, as do
    // braces and a missing hyphen.
    const std::pair<QString, std::optional<RemoteRequest>> cases[] = {
        {"molvik://remote", list},
        {"molvik://remote/", list},
        {"molvik://remote/" + id, review},
        {"molvik://remote/" + id.toUpper(), review},
        {"MOLVIK://remote", std::nullopt},
        {"molvik://REMOTE", std::nullopt},
        {"molvik://Remote/" + id, std::nullopt},
        {"molvik://remote//", std::nullopt},
        {"molvik://remote?x=1", std::nullopt},
        {"molvik://remote#x", std::nullopt},
        {"molvik://remoteX", std::nullopt},
        {" molvik://remote", std::nullopt},
        {"molvik://remote/" + id + "/", std::nullopt},
        {"molvik://remote/" + id + "?x=1", std::nullopt},
        {"molvik://remote/" + id + "#x", std::nullopt},
        {"molvik://remote/{" + id + "}", std::nullopt},
        {"molvik://remote/" + QString(id).remove('-'), std::nullopt},
        {"molvik://remote/0f8fad5bd-9cb-469f-a165-70867728950e", std::nullopt},
        {"molvik://remote/0f8fad5b-d9cb-469f-a165-70867728950g", std::nullopt},
        {"molvik://remote/nope", std::nullopt},
        {"molvik://other", std::nullopt},
        {"https://remote/", std::nullopt},
    };
    for (const auto& [link, expected] : cases)
        EXPECT_EQ(RemoteRequest::from(link), expected) << link.toStdString();
}

TEST(RemoteSession, WithoutSocketsItNeverConnectsOrHosts)
{
    RemoteSession session;
    // With no sockets the attempt fails at once and sets the issue text, with no event loop
    // needed.
    session.connect(QStringLiteral("sub"), QStringLiteral("token"), QStringLiteral("Desk"));
    EXPECT_EQ(session.issue(), "Remote disconnected. Check your network and Quenvarlin sign-in.");
    session.allowHosting(true);
    EXPECT_FALSE(session.hosting());
    EXPECT_EQ(session.phase(), RemoteSession::Phase::offline);
    // Ending and disconnecting must also be harmless when nothing was ever connected.
    session.end();
    session.disconnect();
    EXPECT_FALSE(session.presenting());
}
