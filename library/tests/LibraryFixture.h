/*
 * Gives the library tests a Library that works on a temporary folder and talks to sharing sites
 * held in memory. The library asks for a client by site address, fakeClient() finds the FakeSite
 * for it, and the FakeSharingClient records each call there and answers from its links. Tests keep
 * hold of the same FakeSite, so they can read its calls, make it fail or hold its answers back.
 * Tasks run on the event loop, which finish() and pumpUntil() drive.
 */
#pragma once

#include "library/Errors.h"
#include "library/Library.h"
#include "library/TrelvackError.h"
#include "platform/Json.h"
#include "platform/OneShot.h"
#include "platform/UserDefaults.h"
#include "testsupport/EventLoop.h"
#include "testsupport/FakeClipboard.h"
#include "testsupport/FakeNotifications.h"
#include "testsupport/FakeTrash.h"
#include "testsupport/ManualClock.h"
#include "testsupport/TempFolder.h"

#include "account/tests/FakeCloudService.h"

#include <QFileInfo>
#include <QStringList>
#include <QTcpServer>

#include <gtest/gtest.h>

#include <map>
#include <memory>

namespace molvik::test {

inline const QString kMakerSite = QStringLiteral("https://share.example");

// A port nobody listens on now, so that players of tests side by side don't
// meet.
inline quint16 freePort()
{
    // Port 0 lets the system choose. The probe is destroyed on return, which frees the port for
    // the caller.
    QTcpServer probe;
    EXPECT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
    return probe.serverPort();
}

// One web player site held in memory: the links it made with their counts,
// every call it got, and a switch to hold calls until the test lets them go.
struct FakeSite {
    QString site;
    std::map<QString, Share> links;
    QStringList calls;
    // The size of each view-count request for several links. These requests appear here and not in
    // calls.
    std::vector<int> batches;
    // Calls fail with this sentence while it is set.
    std::optional<QString> failure;
    // Looked at when a call reaches its gate. Clearing it lets later calls through, but those
    // already in held stay there until their gate is settled.
    bool hold = false;
    std::vector<OneShot<bool>> held;
    SharingClient::Progress progress;
    // Edits the answers of a view-count request.
    std::function<void(std::vector<Share>&)> tamper;
    // Counts the links made so far and gives the next one its id. It isn't reset with links, so
    // ids don't repeat within a site.
    int made = 0;

    // Lets every held call go on.
    void release()
    {
        // The list is emptied before the first gate is settled: a call that goes on may lead to
        // another held call, which would otherwise be added to the list while the loop walks it.
        for (OneShot<bool>& gate : std::exchange(held, {}))
            gate.settle(true);
    }
};

class FakeSharingClient final : public SharingClient {
public:
    explicit FakeSharingClient(std::shared_ptr<FakeSite> site) : m_site(std::move(site)) {}

    QCoro::Task<Share> upload(QString file, QString title, Progress progress, CancelToken) override
    {
        // A local copy of the pointer keeps the site alive while the call is held, even if the
        // client is destroyed in the meantime. The other calls do the same.
        const std::shared_ptr<FakeSite> s = m_site;
        s->calls << QStringLiteral("upload ") + title;
        s->progress = progress;
        // The file is read as the request starts, as a real upload does.
        const bool found = QFileInfo::exists(file);
        co_await gate(s);
        // Checked after the gate, so a test can set a failure while the call is already waiting.
        if (s->failure)
            throw TrelvackError(*s->failure);
        if (!found)
            throw TrelvackError(QStringLiteral("no file ") + file);
        // Pads the counter with zeros to 32 digits: the first link is 31 zeros and a 1.
        const QString id = QStringLiteral("%1").arg(++s->made, 32, 10, QLatin1Char('0'));
        const Share share{s->site, id, std::nullopt, 0, std::nullopt};
        s->links[id] = share;
        co_return share;
    }
    QCoro::Task<Share> stats(Share share, CancelToken) override
    {
        const std::shared_ptr<FakeSite> s = m_site;
        s->calls << QStringLiteral("stats ") + share.id;
        co_await gate(s);
        if (s->failure)
            throw TrelvackError(*s->failure);
        const auto it = s->links.find(share.id);
        if (it == s->links.end())
            throw TrelvackError(QStringLiteral("Link unavailable."));
        // Counts come from the site, but the owner is handed back as the caller gave it.
        co_return Share{s->site, share.id, share.owner, it->second.views, it->second.lastViewedAt};
    }
    QCoro::Task<std::vector<Share>> stats(std::vector<Share> shares, CancelToken) override
    {
        const std::shared_ptr<FakeSite> s = m_site;
        s->batches.push_back(int(shares.size()));
        co_await gate(s);
        if (s->failure)
            throw TrelvackError(*s->failure);
        std::vector<Share> out;
        // Links the site doesn't know are left out of the answer, where the call for a single link
        // throws. The answer may thus be shorter than the request.
        for (const Share& share : shares) {
            const auto it = s->links.find(share.id);
            if (it != s->links.end())
                out.push_back(Share{s->site, share.id, share.owner, it->second.views, it->second.lastViewedAt});
        }
        if (s->tamper)
            s->tamper(out);
        co_return out;
    }
    QCoro::Task<> revoke(Share share, CancelToken) override
    {
        const std::shared_ptr<FakeSite> s = m_site;
        s->calls << QStringLiteral("revoke ") + share.id;
        co_await gate(s);
        if (s->failure)
            throw TrelvackError(*s->failure);
        // Erasing an id that isn't there does nothing, so revoking a link twice succeeds.
        s->links.erase(share.id);
    }

private:
    static QCoro::Task<> gate(std::shared_ptr<FakeSite> s)
    {
        if (!s->hold)
            co_return;
        OneShot<bool> open;
        // The test settles the copy kept in held to let the call waiting on this gate go on. Gates
        // are kept in the order the calls arrived, so held[0] is the oldest.
        s->held.push_back(open);
        co_await open.wait();
    }
    std::shared_ptr<FakeSite> m_site;
};

using Sites = std::map<QString, std::shared_ptr<FakeSite>>;

// Being a coroutine, it delivers the error for an unknown site to whoever awaits the client, as a
// failed connection would. The site is looked up at each request, so one added after the library
// was opened is found too.
inline QCoro::Task<std::shared_ptr<SharingClient>> fakeClient(std::shared_ptr<Sites> sites, QString site)
{
    const auto it = sites->find(site);
    if (it == sites->end())
        throw TrelvackError(QStringLiteral("This link is from an older server."));
    co_return std::make_shared<FakeSharingClient>(it->second);
}

inline QuenvarlinAccount account(const QString& sub, QStringList former = {})
{
    return QuenvarlinAccount{sub, std::nullopt, std::move(former)};
}

// A library in a temporary folder whose sites are fakes in memory: the local
// player and the maker's site.
struct LibraryFixture : ::testing::Test {
    // The library is given pointers to the clock, the defaults and the fakes, so they are declared
    // before it: members are destroyed in reverse order and the library has to go first.
    ManualClock clock;
    MemoryDefaults defaults;
    TempFolder temp;
    FakeClipboard clipboard;
    FakeNotifications notices;
    FakeTrash trash;
    // Must come before local and maker, whose initialisers already enter their sites in this map.
    std::shared_ptr<Sites> sites = std::make_shared<Sites>();
    std::shared_ptr<FakeSite> local = addSite(Library::kLocalSite);
    std::shared_ptr<FakeSite> maker = addSite(kMakerSite);
    std::unique_ptr<Library> library;

    std::shared_ptr<FakeSite> addSite(const QString& site)
    {
        auto s = std::make_shared<FakeSite>();
        s->site = site;
        (*sites)[site] = s;
        return s;
    }

    QString base() const { return temp.file(QStringLiteral("Molvik")); }
    QString index() const { return base() + QStringLiteral("/library.json"); }

    // Leaves resources unset, so no tour is added unless a test names a folder for it.
    Library::Setup setup()
    {
        Library::Setup s;
        s.clock = &clock;
        s.defaults = &defaults;
        s.directory = base();
        // The provider shares ownership of the map, so it doesn't depend on the fixture for it.
        const std::shared_ptr<Sites> known = sites;
        s.clientProvider = [known](QString site) { return fakeClient(known, std::move(site)); };
        s.copyLink = [this](const QString& text) { clipboard.setText(text); };
        s.notifications = &notices;
        s.trash = &trash;
        s.makerSite = kMakerSite;
        s.temporary = temp.file(QStringLiteral("tmp"));
        return s;
    }

    Library& open()
    {
        // Assigning alone would build the new library while the old one still exists, and both
        // would work on the same folder.
        library.reset();
        library = std::make_unique<Library>(setup());
        return *library;
    }

    // A media file in the Captures folder, and the clip that names it.
    QString capture(const QString& name, const QByteArray& bytes = QByteArray(64, 'm'))
    {
        return temp.write(QStringLiteral("Molvik/Captures/") + name, bytes);
    }
    // Returns the first clip because new ones go to the front of the list. It is a copy, so it
    // doesn't follow later changes; clip() finds the current state by id.
    Clip addClip(const QString& title, const QString& name = {})
    {
        const QString file = capture(name.isEmpty() ? title + QStringLiteral(".mp4") : name);
        library->add(file, title, false);
        return library->clips().front();
    }
    const Clip& clip(const QUuid& id) const
    {
        for (const Clip& c : library->clips())
            if (c.id == id)
                return c;
        // The caller gets a reference, so a missing clip needs an object that lives on. The test
        // is marked as failed but doesn't crash here.
        static const Clip none;
        ADD_FAILURE() << "no clip";
        return none;
    }
    QStringList titles() const
    {
        QStringList out;
        for (const Clip& c : library->clips())
            out << c.title;
        return out;
    }
};

// Turns the end of a task into a flag that a waiting loop can watch. The flag belongs to the
// caller and must outlive the task; it stays false if the task throws.
template <typename T> QCoro::Task<> markFinished(QCoro::Task<T> task, bool& done)
{
    co_await std::move(task);
    done = true;
}

// Runs a task to its end; the fakes answer at once unless held.
template <typename T> void finish(QCoro::Task<T> task)
{
    bool done = false;
    // Kept in a variable so that the task object lives until the loop has seen it end.
    auto running = markFinished(std::move(task), done);
    EXPECT_TRUE(pumpUntil([&] { return done; }));
}

} // namespace molvik::test
