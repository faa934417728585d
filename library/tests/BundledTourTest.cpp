/*
 * Checks that clips of an earlier tour movie are brought up to the current one, and that a new
 * local library receives the tour once. The first three tests call BundledTour::refresh directly
 * on hand-planted files and look at its result and at the bytes left on disk. The later ones go
 * through Library, which refreshes while it opens and adds the tour in prepareTour(). They plant
 * clips that already hold the current bytes, since Library is handed no earlier digest here.
 * Refusals matter as much as successes: a refused clip must keep its movie and its record.
 */
#include "library/BundledTour.h"
#include "library/tests/LibraryFixture.h"

#include <QCryptographicHash>
#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpServer>

#include <unistd.h>

using namespace molvik;
using namespace molvik::test;

namespace {

// The two movies differ in length as well as in content, 220 bytes here against 200 for the
// earlier one, so a stale size in a player record shows up too.
const QByteArray kTour = QByteArray("tour movie, current ") + QByteArray(200, 't');
const QByteArray kEarlier = QByteArray("tour movie, earlier ") + QByteArray(180, 'e');
const QString kName = QStringLiteral("5c7e29e2-8e0f-4b7a-9a52-6a1c2b3d4e5f.mp4");
// 32 lower-case hex digits. The preview test derives its malformed ids from this one by changing
// the case, cutting a character or adding a line feed.
const QString kLinkId = QStringLiteral("0123456789abcdef0123456789abcdef");

QString digest(const QByteArray& bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

struct TourTest : LibraryFixture {
    QString tour;
    // Digests that count as an earlier tour. A single changed byte in the movie gives a digest
    // outside this set.
    QSet<QString> earlier{digest(kEarlier)};

    // The resource lies in res, beside the library folder and not in it, so the tests can wipe
    // base() between cases and still have the tour to copy from.
    void SetUp() override { tour = temp.write("res/Tour.mp4", kTour); }

    // A clip that qualifies for a refresh unless the caller changes something: an earlier title, a
    // UUID file name, no presenter and no link. The movie itself has to be planted separately with
    // capture().
    Clip tourClip(const QString& title = QStringLiteral("Trelvack · Mac tour"), std::optional<Share> link = {}) const
    {
        return Clip{QUuid::createUuid(), title, kName, {}, std::move(link), std::nullopt};
    }
    QString movie() const { return base() + "/Captures/" + kName; }
    // The player script's own layout, as its uploads leave it.
    QString playerCopy() const { return base() + "/Player/" + kLinkId + ".mp4"; }
    QString record() const { return base() + "/Player/" + kLinkId + ".json"; }
    // Leaves a player copy and its record as an upload would. Entries in fields replace the
    // defaults of the same key, so a case can spoil one value and keep the rest. The size of 10 is
    // wrong for both movies on purpose: a rewrite has to correct it, while the 4 views have to
    // survive.
    void plantPlayer(const QByteArray& bytes, QJsonObject fields = {})
    {
        temp.write("Molvik/Player/" + kLinkId + ".mp4", bytes);
        QJsonObject object{{"id", kLinkId}, {"type", "video/mp4"}, {"title", "Trelvack · Mac tour"},
                           {"size", 10}, {"views", 4}};
        for (auto it = fields.begin(); it != fields.end(); ++it)
            object[it.key()] = it.value();
        temp.write("Molvik/Player/" + kLinkId + ".json", QJsonDocument(object).toJson());
    }
    Share localLink(const QString& id = kLinkId) const { return Share{Library::kLocalSite, id, {}, 0, {}}; }
    bool refresh(const Clip& clip) { return BundledTour::refresh(clip, base(), tour, earlier); }

    // The plain setup() names no resources folder, so a library opened through it finds no tour.
    // This variant points at res, where SetUp() put Tour.mp4.
    Library::Setup withTour()
    {
        Library::Setup s = setup();
        s.resources = temp.file("res");
        return s;
    }
};

} // namespace

// Each refused case departs from a refreshable clip, so a condition dropped from refresh shows up
// under the name of its case.
TEST_F(TourTest, OnlyAnUntouchedEarlierTourClipIsRewritten)
{
    struct Case {
        const char* name;
        std::function<Clip()> make;
        bool refreshed;
    };
    // The capture calls sit inside the lambdas because each case needs its file planted after the
    // folder has been wiped, not when the table is built.
    const Case cases[] = {
        {"an earlier movie", [&] { capture(kName, kEarlier); return tourClip(); }, true},
        {"already the current movie", [&] { capture(kName, kTour); return tourClip("Vennaro · Mac tour"); }, true},
        {"upper-case name", [&] {
             // toUpper() also turns the extension into .MP4, so that part is put back: only the
             // UUID differs in case, giving a name that starts with 5C7E29E2 and still ends in
             // .mp4.
             capture(kName.toUpper().replace(".MP4", ".mp4"), kEarlier);
             Clip c = tourClip();
             c.filename = kName.toUpper().replace(".MP4", ".mp4");
             return c;
         }, true},
        {"edited movie", [&] { capture(kName, kEarlier + "x"); return tourClip(); }, false},
        {"current title", [&] { capture(kName, kEarlier); return tourClip(BundledTour::kTitle); }, false},
        {"presenter take", [&] {
             capture(kName, kEarlier);
             Clip c = tourClip();
             c.presenterID = QUuid::createUuid();
             return c;
         }, false},
        {"not a UUID name", [&] {
             capture("Tour.mp4", kEarlier);
             Clip c = tourClip();
             c.filename = "Tour.mp4";
             return c;
         }, false},
        {"a link on the maker's site", [&] {
             // The movie and the title would both qualify here; the link's site is the one thing
             // that differs.
             capture(kName, kEarlier);
             return tourClip("Trelvack · Mac tour", Share{kMakerSite, kLinkId, {}, 0, {}});
         }, false},
        {"too large", [&] { capture(kName, QByteArray(4000001, 'e')); return tourClip(); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Most cases reuse the same file name, so a movie left by the case before would decide the
        // next result.
        QDir(base()).removeRecursively();
        const Clip clip = c.make();
        // Built from the clip and not from movie(), since two cases use a file name of their own.
        const QString file = base() + "/Captures/" + clip.filename;
        const QByteArray before = TempFolder::read(file);
        EXPECT_EQ(refresh(clip), c.refreshed);
        // A refusal must leave the bytes exactly as read before the call. For the movie that is
        // already current both sides equal kTour, and the true result tells the caller that the
        // title may change.
        EXPECT_EQ(TempFolder::read(file), c.refreshed ? kTour : before);
    }

    // Only a byte-identical movie qualifies while no earlier digest is known.
    QDir(base()).removeRecursively();
    capture(kName, kEarlier);
    EXPECT_FALSE(BundledTour::refresh(tourClip(), base(), tour));
    // An empty tour rewrites nothing; a missing movie is an error for the caller.
    EXPECT_FALSE(BundledTour::refresh(tourClip(), base(), temp.write("res/Empty.mp4", {}), earlier));
    QFile::remove(movie());
    EXPECT_THROW(refresh(tourClip()), SystemError);
}

// In each part the bytes behind the link are those of an earlier tour and would qualify by digest,
// so the link alone is the reason for refusing.
TEST_F(TourTest, LinksPlantedInPlaceOfTheMovieOrItsFolderAreNeverFollowed)
{
    // The movie is a link to an earlier tour kept elsewhere.
    const QString outside = temp.write("outside/old.mp4", kEarlier);
    QDir().mkpath(base() + "/Captures");
    // encodeName gives the path in the bytes the file system uses, which the plain POSIX call
    // needs.
    ASSERT_EQ(::symlink(QFile::encodeName(outside).constData(), QFile::encodeName(movie()).constData()), 0);
    EXPECT_FALSE(refresh(tourClip()));
    EXPECT_EQ(TempFolder::read(outside), kEarlier);

    // The Captures folder itself is a link to another folder.
    QDir(base()).removeRecursively();
    const QString elsewhere = temp.file("elsewhere");
    temp.write("elsewhere/" + kName, kEarlier);
    QDir().mkpath(base());
    ASSERT_EQ(::symlink(QFile::encodeName(elsewhere).constData(), QFile::encodeName(base() + "/Captures").constData()),
              0);
    EXPECT_FALSE(refresh(tourClip()));
    EXPECT_EQ(TempFolder::read(elsewhere + "/" + kName), kEarlier);
    // Hidden files are counted as well, so a temporary file written through the linked folder
    // would be caught even though the movie kept its bytes.
    EXPECT_EQ(QDir(elsewhere).entryList(QDir::Files | QDir::Hidden).size(), 1);

    // The player's folder is a link: its copy is left alone and so is the movie.
    QDir(base()).removeRecursively();
    capture(kName, kEarlier);
    const QString players = temp.file("players");
    temp.write("players/" + kLinkId + ".mp4", kEarlier);
    // Written out by hand because plantPlayer() writes below the library folder, while this record
    // has to lie in the folder that the link points to.
    temp.write("players/" + kLinkId + ".json",
               R"({"id":")" + kLinkId.toUtf8() + R"(","type":"video/mp4","title":"Trelvack · Mac tour","size":1})");
    ASSERT_EQ(::symlink(QFile::encodeName(players).constData(), QFile::encodeName(base() + "/Player").constData()), 0);
    // The movie in Captures is a regular file and would qualify on its own. It must still be left
    // alone, so the player's side has to be checked before the movie is replaced; otherwise clip
    // and preview would show different movies.
    EXPECT_FALSE(refresh(tourClip("Trelvack · Mac tour", localLink())));
    EXPECT_EQ(TempFolder::read(players + "/" + kLinkId + ".mp4"), kEarlier);
    EXPECT_EQ(TempFolder::read(movie()), kEarlier);
}

TEST_F(TourTest, ALocalPreviewIsRewrittenWithItsRecordOnlyWhenBothAreTheTours)
{
    struct Case {
        const char* name;
        QString id;
        QJsonObject fields;
        bool refreshed;
    };
    // The player files are planted under kLinkId in each case. The id column therefore changes
    // just the link that the clip carries, and the fields column just the contents of the record.
    const Case cases[] = {
        {"untouched preview", kLinkId, {}, true},
        {"record already retitled", kLinkId, {{"title", BundledTour::kTitle}}, true},
        {"upper-case id", kLinkId.toUpper(), {}, false},
        {"31 characters", kLinkId.left(31), {}, false},
        {"a line feed after it", kLinkId + "\n", {}, false},
        {"another link's record", kLinkId, {{"id", QString(32, QLatin1Char('f'))}}, false},
        {"not a movie", kLinkId, {{"type", "image/png"}}, false},
        {"another title", kLinkId, {{"title", "Holiday"}}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QDir(base()).removeRecursively();
        capture(kName, kEarlier);
        plantPlayer(kEarlier, c.fields);
        // The local name hides the method of the same name, hence this->record() in the loop.
        const QByteArray record = TempFolder::read(this->record());
        EXPECT_EQ(refresh(tourClip("Trelvack · Mac tour", localLink(c.id))), c.refreshed);
        EXPECT_EQ(TempFolder::read(movie()), c.refreshed ? kTour : kEarlier);
        EXPECT_EQ(TempFolder::read(playerCopy()), c.refreshed ? kTour : kEarlier);
        // A refusal must keep the record byte for byte; comparing parsed values would miss a file
        // that was written anew with the same contents.
        if (!c.refreshed) {
            EXPECT_EQ(TempFolder::read(this->record()), record);
            continue;
        }
        const QJsonObject now = QJsonDocument::fromJson(TempFolder::read(this->record())).object();
        EXPECT_EQ(now["title"].toString(), BundledTour::kTitle);
        // The planted record said 10, so 220 can only come from the rewrite.
        EXPECT_EQ(now["size"].toInteger(), kTour.size());
        EXPECT_EQ(now["views"].toInt(), 4); // everything else kept
    }

    // A record that is a link, or not an object, stops the rewrite.
    QDir(base()).removeRecursively();
    capture(kName, kEarlier);
    plantPlayer(kEarlier);
    // The link leads to a copy of the very record that would have been accepted, so its contents
    // give no reason to refuse.
    const QString real = temp.write("outside/record.json", TempFolder::read(record()));
    QFile::remove(record());
    ASSERT_EQ(::symlink(QFile::encodeName(real).constData(), QFile::encodeName(record()).constData()), 0);
    EXPECT_FALSE(refresh(tourClip("Trelvack · Mac tour", localLink())));
    // Removes the link itself, not the file it points to, so that the next record is a regular
    // file. That one is valid JSON, but an array where an object is needed.
    QFile::remove(record());
    temp.write("Molvik/Player/" + kLinkId + ".json", "[1, 2]");
    EXPECT_FALSE(refresh(tourClip("Trelvack · Mac tour", localLink())));
    // One look at the movie is enough for both refusals, since either rewrite would have changed
    // it.
    EXPECT_EQ(TempFolder::read(movie()), kEarlier);
}

// The tour clip an earlier version shared through the real player script:
// opening the library rewrites the script's own copy and record, and the
// script then serves the current movie under the current title.
TEST_F(TourTest, AnEarlierTourSharedThroughThePlayerScriptIsRefreshedWhereTheScriptKeepsIt)
{
    // The port is chosen once and used for both runs of the player. The probe has to be closed
    // first, or the player could not listen there.
    QTcpServer probe;
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
    const quint16 port = probe.serverPort();
    probe.close();
    // Builds a new player for each run, so the second one shares no state in memory with the first
    // and has to work from what is on disk.
    const auto startPlayer = [&] {
        LocalPlayer::Setup setup{.node = {}, .scripts = QStringLiteral(MOLVIK_PLAYER_SCRIPTS), .port = port};
        return std::make_unique<LocalPlayer>(clock, std::make_shared<HttpClient>(clock), std::move(setup));
    };
    const QString earlierTitle = QStringLiteral("Trelvack · Mac tour");
    std::unique_ptr<LocalPlayer> player = startPlayer();
    // The player keeps its files in the folder where refresh looks for a local preview, which is
    // what ties the two halves of this test together.
    auto api = run(player->connect(base() + "/Player"));
    ASSERT_TRUE(api.value) << (api.error ? describe(api.error).toStdString() : "");
    // No earlier movie's digest is carried: the clip already holds the current one.
    auto shared = run(api.value->upload(capture(kName, kTour), earlierTitle, {}));
    ASSERT_TRUE(shared.value);
    // The first player ends before the library opens, so the files are rewritten while no script
    // is using them.
    player->close();
    player.reset();
    const Clip clip{QUuid::createUuid(), earlierTitle, kName, {}, shared.value, {}};
    // The index is written directly, link included, so that the library meets the clip as one
    // saved in an earlier session.
    temp.write("Molvik/library.json", encodeIndex({clip}));

    // The constructor alone does the refresh; prepareTour() isn't called here.
    library = std::make_unique<Library>(withTour());
    EXPECT_EQ(titles(), QStringList{BundledTour::kTitle});

    player = startPlayer();
    api = run(player->connect(base() + "/Player"));
    ASSERT_TRUE(api.value);
    HttpClient browser(clock);
    // The page address is put together from the new connection and the id of the old share: a link
    // handed out earlier has to go on working after the rewrite.
    const QString page = api.value->address() + "/molvik/" + shared.value->id;
    HttpExchange media;
    media.request.setUrl(QUrl(page + "/media"));
    auto movieOut = run(browser.send(media));
    ASSERT_TRUE(movieOut.value);
    EXPECT_EQ(movieOut.value->body, kTour);
    HttpExchange view;
    view.request.setUrl(QUrl(page));
    auto pageOut = run(browser.send(view));
    ASSERT_TRUE(pageOut.value);
    EXPECT_TRUE(pageOut.value->body.contains("<title>" + BundledTour::kTitle.toUtf8() + "</title>"));
    auto counted = run(api.value->stats(*shared.value));
    ASSERT_TRUE(counted.value) << "the record still reads as the script's";
    // The movie and the page were fetched once each, and together they come to one view.
    EXPECT_EQ(counted.value->views, 1);
    player->close();
}

TEST_F(TourTest, OpeningTheLibraryRetitlesEachRefreshedTourClipAndLeavesTheRest)
{
    // Two earlier tour clips already holding the current movie, and one edited.
    const QString second = QStringLiteral("6d8f3af3-9f10-4c8b-8b63-7b2d3c4e5f60.mp4");
    // Both clips hold current bytes, so their movies need no change and the new title is the
    // visible sign that they were recognised, whichever earlier title they had.
    capture(kName, kTour);
    capture(second, kTour);
    const QString edited = QStringLiteral("7e904b04-a021-4d9c-9c74-8c3e4d5f6071.mp4");
    // These bytes match neither the tour nor a known digest. The clip keeps its title even though
    // that title is one the tour once had.
    capture(edited, "edited by the user");
    const std::vector<Clip> clips{
        {QUuid::createUuid(), "Trelvack · Mac tour", kName, {}, {}, {}},
        {QUuid::createUuid(), "Vennaro · Mac tour", second, {}, {}, {}},
        {QUuid::createUuid(), "Trelvack · Mac tour", edited, {}, {}, {}},
    };
    temp.write("Molvik/library.json", encodeIndex(clips));
    library = std::make_unique<Library>(withTour());
    EXPECT_EQ(titles(), (QStringList{BundledTour::kTitle, BundledTour::kTitle, "Trelvack · Mac tour"}));
    // Reads the file and not the open library: a title changed just in memory would come back old
    // at the next start.
    const std::vector<Clip> saved = decodeIndex(TempFolder::read(index()));
    EXPECT_EQ(saved[1].title, BundledTour::kTitle);
    EXPECT_EQ(saved[2].title, "Trelvack · Mac tour");
}

TEST_F(TourTest, ANewLocalLibraryStartsWithTheTourSharedAtOnce)
{
    library = std::make_unique<Library>(withTour());
    finish(library->prepareTour());
    ASSERT_EQ(library->clips().size(), 1u);
    // A copy and not a reference, because the clip is still needed after it has been removed from
    // the list.
    const Clip first = library->clips().front();
    EXPECT_EQ(first.title, BundledTour::kTitle);
    EXPECT_EQ(TempFolder::read(library->fileOf(first)), kTour);
    EXPECT_EQ(TempFolder::read(tour), kTour); // copied, not moved
    ASSERT_TRUE(first.link);
    EXPECT_EQ(first.link->site, Library::kLocalSite);
    // The link must be in the saved index too, or the next start would show the tour as not
    // shared.
    EXPECT_EQ(decodeIndex(TempFolder::read(index())).front().link, first.link);

    // Once the index is written, never again, even when the library is empty.
    library->remove(first, true);
    // Waits for the list to empty and for the remaining work to end, so that the second
    // prepareTour() starts from a settled library.
    ASSERT_TRUE(pumpUntil([&] { return library->clips().empty() && !library->busy(); }));
    finish(library->prepareTour());
    EXPECT_TRUE(library->clips().empty());
}

// Three reasons against adding the tour, tried one after another in the same folder. The first two
// leave no clips behind, so the last can plant its own damaged index.
TEST_F(TourTest, NoTourWhereItDoesNotBelong)
{
    // Sharing on the maker's site.
    defaults.setString("shareAs", "user-1");
    library = std::make_unique<Library>(withTour());
    library->apply(account("user-1"));
    // Stops here if the account didn't lead to the maker's site, as the empty list below would
    // then prove nothing about it.
    ASSERT_EQ(library->site(), kMakerSite);
    finish(library->prepareTour());
    EXPECT_TRUE(library->clips().empty());

    // Without the tour among the resources.
    defaults.remove("shareAs");
    // open() uses the setup without a resources folder.
    open();
    finish(library->prepareTour());
    EXPECT_TRUE(library->clips().empty());
    // A written index would mark the library as no longer new and so keep the tour out later.
    EXPECT_FALSE(QFileInfo::exists(index()));

    // A damaged index: nothing added and nothing refreshed.
    temp.write("Molvik/library.json", "{");
    library = std::make_unique<Library>(withTour());
    ASSERT_FALSE(library->canWrite());
    finish(library->prepareTour());
    EXPECT_TRUE(library->clips().empty());
}

// Holds the tour's upload at the fake site, changes the clip meanwhile and then lets the upload
// end. Its link comes too late in both cases and has to be revoked.
TEST_F(TourTest, ARemovalOrAShareByHandDuringTheTourUploadWinsAndTheSurplusLinkGoes)
{
    for (const bool byHand : {false, true}) {
        SCOPED_TRACE(byHand ? "shared by hand" : "removed");
        QDir(base()).removeRecursively();
        // The fake site outlives each library, so its links and calls are cleared or the second
        // pass would count those of the first. Its id counter runs on.
        local->links.clear();
        local->calls.clear();
        library = std::make_unique<Library>(withTour());
        local->hold = true;
        bool done = false;
        auto preparing = markFinished(library->prepareTour(), done);
        // One held call means that the tour's upload has started and is waiting. The clip is in
        // the list by then, before it has a link.
        ASSERT_TRUE(pumpUntil([&] { return local->held.size() == 1; }));
        const Clip added = library->clips().front();
        if (byHand) {
            // The user's upload ends first and keeps its link.
            library->upload(added, false);
            // The second held call is the user's. With hold switched off after it, the later
            // revoke passes straight through, while the two calls already held still wait for
            // their own gates.
            ASSERT_TRUE(pumpUntil([&] { return local->held.size() == 2; }));
            local->hold = false;
            local->held[1].settle(true);
            ASSERT_TRUE(pumpUntil([&] { return bool(library->clips().front().link) && !library->busy(); }));
        } else {
            local->hold = false;
            library->remove(added, true);
            ASSERT_TRUE(pumpUntil([&] { return library->clips().empty(); }));
        }
        // The tour's upload makes its link now. In the first pass its id ends in 1 and is revoked,
        // leaving none. In the second the user's upload has already taken 2, so the tour gets 3; 3
        // is revoked and 2 stays.
        local->held[0].settle(true);
        local->held.clear();
        ASSERT_TRUE(pumpUntil([&] { return done && !library->busy(); }));
        ASSERT_EQ(local->calls.filter("revoke").size(), 1);
        ASSERT_EQ(local->links.size(), byHand ? 1u : 0u);
        if (byHand) {
            // Counting links isn't enough: the one left at the site must be the one the clip
            // points to, not the one that was revoked.
            EXPECT_EQ(library->clips().front().link->id, local->links.begin()->first);
        }
    }
}
