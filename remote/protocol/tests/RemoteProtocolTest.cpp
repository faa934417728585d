#include "platform/UserDefaults.h"
#include "remote/protocol/RemoteMac.h"
#include "remote/protocol/RemoteRequest.h"
#include "remote/protocol/RemoteSession.h"

#include <gtest/gtest.h>

using namespace molvik;

TEST(RemoteRequest, ParsesListAndReviewLinksOnly)
{
    const QString id = "0F8FAD5B-D9CB-469F-A165-70867728950E";
    EXPECT_EQ(RemoteRequest::from(QUrl("molvik://remote")), (RemoteRequest{RemoteRequest::Kind::list, {}}));
    EXPECT_EQ(RemoteRequest::from(QUrl("molvik://remote/")), (RemoteRequest{RemoteRequest::Kind::list, {}}));
    const auto review = RemoteRequest::from(QUrl("molvik://remote/" + id));
    ASSERT_TRUE(review);
    EXPECT_EQ(review->kind, RemoteRequest::Kind::review);
    EXPECT_EQ(review->id, QUuid(id));
    for (const char* other : {"molvik://remote/nope", "molvik://remoteX", "molvik://other", "https://remote/",
                              "molvik://remote/0F8FAD5B-D9CB-469F-A165-70867728950E/x", "molvik://remote?x=1"})
        EXPECT_FALSE(RemoteRequest::from(QUrl(other))) << other;
}

TEST(RemoteMacStore, LoadsEntriesOneByOneUnderItsKey)
{
    MemoryDefaults defaults;
    const QByteArray a = R"({"id":"0F8FAD5B-D9CB-469F-A165-70867728950E","name":"Studio","host":"studio.local","route":"screenSharing"})";
    const QByteArray dup = R"({"id":"0F8FAD5B-D9CB-469F-A165-70867728950E","name":"Again","host":"x.local","route":"network"})";
    const QByteArray broken = R"({"id":"7C9E6679-7425-40DE-944B-E07FC1F90AE7","name":"No route","host":"y.local"})";
    const QByteArray b = R"({"route":"web","host":"desk.example.com","name":"Desk","id":"7C9E6679-7425-40DE-944B-E07FC1F90AE7"})";
    defaults.setArray("remoteMac.favorites.v1", {a, dup, broken, b});
    RemoteMacStore store(defaults);
    ASSERT_EQ(store.macs().size(), 2u);
    EXPECT_EQ(store.macs()[0].name, "Studio");
    EXPECT_EQ(store.macs()[0].route, RemoteMacRoute::network);
    EXPECT_EQ(store.macs()[1].route, RemoteMacRoute::web);

    // One element that is not data discards the whole list.
    defaults.setArray("remoteMac.favorites.v1", {a, QStringLiteral("text")});
    EXPECT_TRUE(RemoteMacStore(defaults).macs().empty());
}

TEST(RemoteMacStore, WritesMembersInDeclaredOrderWithUpperCaseIds)
{
    MemoryDefaults defaults;
    RemoteMacStore store(defaults);
    const RemoteMac mac{QUuid("0f8fad5b-d9cb-469f-a165-70867728950e"), "Studio \"A\"", "studio.local",
                        RemoteMacRoute::network};
    ASSERT_TRUE(store.save(mac));
    const auto stored = defaults.array("remoteMac.favorites.v1");
    ASSERT_TRUE(stored && stored->size() == 1);
    EXPECT_EQ(stored->at(0).toByteArray(),
              R"({"id":"0F8FAD5B-D9CB-469F-A165-70867728950E","name":"Studio \"A\"","host":"studio.local","route":"network"})");
    EXPECT_EQ(RemoteMacStore(defaults).macs(), std::vector<RemoteMac>{mac});
    store.remove(mac);
    EXPECT_TRUE(RemoteMacStore(defaults).macs().empty());
}

TEST(RemoteSession, StaysOfflineAndNeverHosts)
{
    RemoteSession session;
    session.allowHosting(true);
    EXPECT_FALSE(session.hosting());
    EXPECT_EQ(session.phase(), RemoteSession::Phase::offline);
    session.end();
    session.disconnect();
    EXPECT_FALSE(session.presenting());
}

TEST(RemoteMacStore, SavingKeepsUnreadableEntriesAndRefusesDuplicates)
{
    MemoryDefaults defaults;
    const QByteArray future = R"({"id":"7C9E6679-7425-40DE-944B-E07FC1F90AE7","name":"New","host":"n.local","route":"tunnel"})";
    defaults.setArray("remoteMac.favorites.v1", {future});
    RemoteMacStore store(defaults);
    const RemoteMac a{QUuid::createUuid(), "A", "Studio.local", RemoteMacRoute::network};
    ASSERT_TRUE(store.save(a));
    EXPECT_FALSE(store.save({QUuid::createUuid(), "B", "studio.LOCAL", RemoteMacRoute::network}));
    EXPECT_TRUE(store.save({QUuid::createUuid(), "C", "studio.local", RemoteMacRoute::web}));
    auto stored = *defaults.array("remoteMac.favorites.v1");
    ASSERT_EQ(stored.size(), 3);
    EXPECT_EQ(stored.last().toByteArray(), future);
    store.remove(a);
    stored = *defaults.array("remoteMac.favorites.v1");
    EXPECT_EQ(stored.size(), 2);
    EXPECT_EQ(store.macs().size(), 1u);
}
