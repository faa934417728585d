/*
 * Checks how Go build cache files become readable labels. GoBuildArchive takes package path, name
 * and platform out of an archive's header and refuses anything malformed; GoCache recognises the
 * cache folder and its two-digit buckets by path, then turns packages into titles and buckets into
 * descriptions. Archives come from goArchive, valid by default and altered through one ArchiveSpec
 * field at a time where a refusal is tested.
 */
#include "health/storage/GoBuildArchive.h"
#include "health/storage/GoCache.h"
#include "health/storage/SpaceBreakdown.h"
#include "health/storage/tests/ArchiveFixture.h"
#include "health/storage/tests/TreeFixture.h"

#include <gtest/gtest.h>

using namespace molvik;
using test::ArchiveSpec;
using test::goArchive;

TEST(GoBuildArchive, ReadsThePackageOfAWellFormedArchive)
{
    EXPECT_EQ(GoBuildArchive::decode(goArchive({})),
              (GoBuildArchive{QStringLiteral("example/tool"), QStringLiteral("tool"), QStringLiteral("darwin"),
                              QStringLiteral("arm64")}));
    ArchiveSpec main;
    main.path = "";
    main.name = "main";
    // Four words only, so the archive is refused for its first line even though the rest is well
    // formed.
    main.firstLine = "go object linux amd64";
    // Five words are needed; the fifth may be anything.
    EXPECT_FALSE(GoBuildArchive::decode(goArchive(main)));
    // Adds a fifth word and also doubles a space, which must not count as an empty word. With the
    // path left empty, the package name main takes its place.
    main.firstLine = "go  object linux amd64 devel";
    const auto archive = GoBuildArchive::decode(goArchive(main));
    ASSERT_TRUE(archive);
    EXPECT_EQ(archive->path, QStringLiteral("main"));
    EXPECT_EQ(archive->platform, QStringLiteral("linux"));
}

TEST(GoBuildArchive, RefusesEveryBrokenRule)
{
    // Starts each case from a valid spec and applies one change, so a refusal can be put down to
    // that rule alone.
    const auto with = [](auto change) {
        ArchiveSpec spec;
        change(spec);
        return spec;
    };
    // The padding adds one byte per repeat, so 4100 of them push the package element over its
    // 4096-byte limit while its contents stay well formed. In the same way the long path is 302
    // bytes of otherwise acceptable characters.
    const struct {
        const char* name;
        ArchiveSpec spec;
    } cases[] = {
        {"size 63", with([](ArchiveSpec& s) { s.sizeField = "63"; })},
        {"size not a number", with([](ArchiveSpec& s) { s.sizeField = "12a"; })},
        {"size past the file", with([](ArchiveSpec& s) { s.sizeField = "99999"; })},
        {"version 6", with([](ArchiveSpec& s) { s.version = 6; })},
        {"flags set", with([](ArchiveSpec& s) { s.flags = 1; })},
        {"decreasing section ends", with([](ArchiveSpec& s) { s.decreasingEnds = true; })},
        {"relocation of kind 1", with([](ArchiveSpec& s) { s.relocationKind = 1; })},
        {"a hidden path piece", with([](ArchiveSpec& s) { s.path = "x/.hidden"; })},
        {"an empty path piece", with([](ArchiveSpec& s) { s.path = "a//b"; })},
        {"a local import path", with([](ArchiveSpec& s) { s.path = "_/tmp/pkg"; })},
        {"a source file path", with([](ArchiveSpec& s) { s.path = "pkg/file.go"; })},
        {"a name starting with a digit", with([](ArchiveSpec& s) { s.name = "1tool"; })},
        {"a path that is not UTF-8", with([](ArchiveSpec& s) { s.path = "caf\xe9"; })},
        {"a string over 256 bytes", with([](ArchiveSpec& s) { s.path = "a/" + QByteArray(300, 'b'); })},
        {"a package element over 4096 bytes", with([](ArchiveSpec& s) { s.packagePadding = 4100; })},
        {"an upper-case platform", with([](ArchiveSpec& s) { s.firstLine = "go object Darwin arm64 x"; })},
        {"not an object line", with([](ArchiveSpec& s) { s.firstLine = "go archive darwin arm64 x"; })},
    };
    for (const auto& c : cases)
        EXPECT_FALSE(GoBuildArchive::decode(goArchive(c.spec))) << c.name;
    // The padding knob itself keeps an archive valid below the limit.
    EXPECT_TRUE(GoBuildArchive::decode(goArchive(with([](ArchiveSpec& s) { s.packagePadding = 100; }))));
}

TEST(GoBuildArchive, SurvivesEveryTruncationAndByteFlip)
{
    // Every proper prefix must be refused, down to the empty one. Flipped bytes have no fixed
    // answer, since changing one letter of the path can still leave a valid archive; there the
    // test only needs decode to return. The masks flip the lowest bit, the highest bit and the
    // whole byte.
    const QByteArray good = goArchive({});
    for (qsizetype length = 0; length < good.size(); ++length)
        EXPECT_FALSE(GoBuildArchive::decode(good.left(length))) << length;
    for (qsizetype at = 0; at < good.size(); ++at)
        for (const char mask : {char(0x01), char(0x80), char(0xFF)}) {
            QByteArray bad = good;
            bad[at] = char(bad[at] ^ mask);
            (void)GoBuildArchive::decode(bad); // must neither crash nor read out of bounds
        }
}

TEST(GoBuildArchive, ReadsOnlyLocalRegularFilesWithoutFollowingLinks)
{
    test::Tree tree;
    tree.file("archive", 0);
    QFile file(QString::fromUtf8(tree.path("archive")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(goArchive({}));
    // Closing writes out what QFile still holds in its buffer; read opens the file by itself and
    // could otherwise find it incomplete.
    file.close();
    tree.symlink("archive", "link");
    EXPECT_TRUE(GoBuildArchive::read(tree.url("archive")));
    // The link leads to the very archive that was just read, so only its being a link can be the
    // reason for the refusal.
    EXPECT_FALSE(GoBuildArchive::read(tree.url("link")));
    EXPECT_FALSE(GoBuildArchive::read(tree.root()));
}

TEST(GoCache, RecognisesTheCacheAndItsBuckets)
{
    const FileUrl home = FileUrl::fromPath("/home/u", true);
    // The name go-build is not enough: it has to sit in a known place under home. A bucket is
    // exactly two lower-case hex digits, so 3f gives a view that is not the root, while 3F and 3f0
    // give none.
    const struct {
        const char* path;
        bool root;
        bool view;
        bool isRoot;
    } cases[] = {
        {"/home/u/.cache/go-build", true, true, true},
        {"/home/u/Library/Caches/go-build", true, true, true},
        {"/home/u/elsewhere/go-build", false, false, false},
        {"/home/u/.cache/go-build/3f", false, true, false},
        {"/home/u/.cache/go-build/3F", false, false, false},
        {"/home/u/.cache/go-build/3f0", false, false, false},
    };
    for (const auto& c : cases) {
        const FileUrl url = FileUrl::fromPath(c.path, true);
        EXPECT_EQ(GoCache::isRootURL(url, home), c.root) << c.path;
        const auto cache = GoCache::make(url, home, QStringList());
        EXPECT_EQ(cache.has_value(), c.view) << c.path;
        if (cache) {
            EXPECT_EQ(cache->isRoot(), c.isRoot) << c.path;
        }
    }
}

TEST(GoCache, TitlesPackagesFromTheTableTheHostAndInstalledApps)
{
    const auto cache = GoCache::make(FileUrl::fromPath("/h/.cache/go-build", true), FileUrl::fromPath("/h", true),
                                     QStringList{QStringLiteral("Sky Notes.app"), QStringLiteral("Other")});
    ASSERT_TRUE(cache);
    // Gives the full title and the short one for a package. System and architecture stay empty
    // because these titles do not depend on them.
    const auto titles = [&](const char* path, const char* name) {
        return cache->titles({QString::fromLatin1(path), QString::fromLatin1(name), {}, {}});
    };
    using P = std::pair<QString, QString>;
    EXPECT_EQ(titles("main", "main"), (P{"Go program", "Program"}));
    EXPECT_EQ(titles("tailscale.com/wgengine", "wgengine"), (P{"Tailscale VPN", "VPN"}));
    EXPECT_EQ(titles("tailscale.com/util/x", "x"), (P{"Tailscale x", "Tailscale"}));
    EXPECT_EQ(titles("fmt", "fmt"), (P{"fmt", "fmt"}));
    // SkyNotes matches the installed "Sky Notes.app" despite the space and the ending, and the
    // title uses the app's spelling. Without a match the first piece of the path is put before the
    // package name, and where both are the same word, as in tool/cmd, it appears once.
    EXPECT_EQ(titles("github.com/acme/SkyNotes/store", "store"), (P{"Sky Notes store", "Sky Notes"}));
    EXPECT_EQ(titles("github.com/acme", "acme"), (P{"github.com acme", "github.com"}));
    EXPECT_EQ(titles("example.org/tool", "tool"), (P{"example.org tool", "example.org"}));
    EXPECT_EQ(titles("tool/cmd", "tool"), (P{"tool", "tool"}));
}

TEST(GoCache, LabelsBucketsFromTheirLargestFiles)
{
    test::Tree tree;
    const FileUrl home = tree.root();
    const QByteArray hex = "3f" + QByteArray(62, 'a');
    tree.folder(".cache/go-build/3f");
    QFile file(QString::fromUtf8(tree.path(".cache/go-build/3f/" + hex + "-d")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ArchiveSpec spec;
    spec.path = "";
    spec.name = "main";
    file.write(goArchive(spec));
    file.close();

    const auto cache = GoCache::make(tree.url(".cache/go-build", true), home, QStringList());
    ASSERT_TRUE(cache);
    const FileUrl bucket = tree.url(".cache/go-build/3f", true);
    // The sample gives the number of files and the largest ones by name and size. The title comes
    // from reading the named archive on disk, while the size in the hint is the sample's 4096 and
    // not the file's length.
    const auto one = cache->describe(bucket, true, GoCache::Sample{1, {{hex + "-d", 4096}}});
    ASSERT_TRUE(one);
    EXPECT_EQ(one->title, QStringLiteral("Go program"));
    EXPECT_EQ(one->shortTitle, QStringLiteral("Program"));
    EXPECT_EQ(one->subtitle, QStringLiteral("Folder 3f · 1 file · macOS"));
    EXPECT_EQ(one->hint, QStringLiteral("Folder 3f contains 1 file. The largest file is Go program (")
                             + SpaceItem::size(4096) + QStringLiteral(")."));

    // These names are not build outputs, so the title falls back to a general one and the hint
    // quotes the names as they are. The count of 5 is the sample's, not the two entries listed.
    const auto raw = cache->describe(bucket, true, GoCache::Sample{5, {{"notes", 9000}, {"other", 10}}});
    ASSERT_TRUE(raw);
    EXPECT_EQ(raw->title, QStringLiteral("Go build files"));
    EXPECT_EQ(raw->shortTitle, QStringLiteral("Build files"));
    EXPECT_EQ(raw->hint, QStringLiteral("Folder 3f contains 5 files. The two largest are notes (") + SpaceItem::size(9000)
                             + QStringLiteral(") and other (") + SpaceItem::size(10) + QStringLiteral(")."));

    const auto empty = cache->describe(bucket, true, GoCache::Sample{3, {}});
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->hint, QStringLiteral("Folder 3f contains 3 files. Open this folder to explore its contents."));
    // Only bucket folders with a sample are labelled at the root.
    EXPECT_FALSE(cache->describe(bucket, true, std::nullopt));
    EXPECT_FALSE(cache->describe(tree.url(".cache/go-build/README"), false, std::nullopt));

    // Inside a bucket: records, unreadable outputs, and names of another bucket.
    EXPECT_EQ(cache->file(tree.url(".cache/go-build/3f/" + hex + "-a"))->title, QStringLiteral("Go build record"));
    EXPECT_EQ(cache->file(tree.url(QByteArray(".cache/go-build/3f/3f") + QByteArray(62, 'b') + "-d"))->title,
              QStringLiteral("Cached build file"));
    EXPECT_FALSE(cache->file(tree.url(".cache/go-build/3f/" + QByteArray(64, 'c') + "-a")));
}
