/*
 * Checks how storage places get their names, kinds and hints: in the default list, as entries
 * derived from a parent place, as folders picked by path, and as entries labelled from the Go
 * cache. The tests call the factory functions with a fixed home of /home/u and compare the
 * returned values, so most cases are plain path and string work. The Tree fixture comes in where a
 * user-dirs configuration or a folder with undecodable bytes is needed.
 */
#include "health/storage/SpaceLocation.h"
#include "health/storage/tests/TreeFixture.h"

#include <QFile>

#include <algorithm>

#include <gtest/gtest.h>

using namespace molvik;
using Kind = SpaceLocation::Kind;

namespace {

const FileUrl kHome = FileUrl::fromPath("/home/u", true);

// The last field, the contents label, stays empty. The openedFolder() check further down relies on
// that to get the same place back.
SpaceLocation place(const char* path, Kind kind)
{
    return {FileUrl::fromPath(path, true), QStringLiteral("Place"), kind, QStringLiteral("Place hint"), std::nullopt};
}

} // namespace

TEST(SpaceLocation, DefaultsAreAlwaysThereCapturesFirstAndUnlabelled)
{
    const auto places = SpaceLocation::defaults(FileUrl::fromPath("/nowhere/Captures", true), kHome);
    // A lower bound, so the list may grow without a change here.
    ASSERT_GE(places.size(), 16u);
    EXPECT_EQ(places.front().name, QStringLiteral("Molvik captures"));
    EXPECT_EQ(places.front().kind, Kind::captures);
    for (const SpaceLocation& location : places) {
        EXPECT_FALSE(location.contents) << location.name.toStdString();
        EXPECT_TRUE(location.url.isDirectory());
        EXPECT_NE(location.url, kHome);
        // A place inside another is listed before it, so it keeps its size.
        for (const SpaceLocation& later : places)
            if (&later > &location) {
                // The address comparison picks the elements after this one: a parent may follow
                // its child, but a child may not follow its parent.
                EXPECT_FALSE(later.url.isInside(location.url)) << later.name.toStdString();
            }
    }
}

TEST(SpaceLocation, NamesEntriesByTheRulesOfTheirPlace)
{
    // Only the first device id is in this table. The second one in the cases falls back to its
    // first six characters, 9A3A5F.
    const QHash<QString, QString> devices{{QStringLiteral("0C3A5F5E-8B61-4F4B-9C35-2D2E7A0D3B11"), QStringLiteral("Pixel 8")}};
    // The two build rows sit on either side of a length limit: 23 characters after the hyphen (a
    // to w) are cut off, 22 (a to v) are kept. The last row ends in the lone byte E9, which is not
    // valid UTF-8 and shows as U+FFFD.
    const struct {
        const char* name;
        SpaceLocation place;
        const char* entry;
        const char* expected;
    } cases[] = {
        {"a named device", place("/d/Devices", Kind::simulators), "0C3A5F5E-8B61-4F4B-9C35-2D2E7A0D3B11", "Pixel 8"},
        {"an unnamed device", place("/d/Devices", Kind::simulators), "9A3A5F5E-8B61-4F4B-9C35-2D2E7A0D3B11",
         "Test device · 9A3A5F"},
        {"not a device folder", place("/d/Devices", Kind::simulators), "device_set.plist", "device_set.plist"},
        {"a build with a long suffix", place("/b", Kind::builds), "App-abcdefghijklmnopqrstuvw", "App"},
        {"a build with a short suffix", place("/b", Kind::builds), "App-abcdefghijklmnopqrstuv",
         "App-abcdefghijklmnopqrstuv"},
        {"a build without a hyphen", place("/b", Kind::builds), "Plain", "Plain"},
        {"an application bundle", place("/a", Kind::apps), "Notes.app", "Notes"},
        {"a plain folder of apps", place("/a", Kind::apps), "lib", "lib"},
        {"simulator software", place("/s", Kind::downloads), "com_apple_MobileAsset_iOSSimulatorRuntime",
         "iOS simulator software"},
        {"another asset", place("/s", Kind::downloads), "com_apple_MobileAsset_Voices", "Voices"},
        {"model blobs", place("/m", Kind::models), "blobs", "Downloaded model files"},
        {"other model files", place("/m", Kind::models), "manifests", "manifests"},
        {"the Go cache inside caches", place("/home/u/.cache", Kind::cache), "go-build", "Go build cache"},
        {"a Go bucket", place("/home/u/.cache/go-build", Kind::cache), "3f", "Go cache folder 3f"},
        {"a name that is not UTF-8", place("/p", Kind::personal), "caf\xe9", "caf\xef\xbf\xbd"},
    };
    for (const auto& c : cases) {
        const FileUrl url = c.place.url.appending(c.entry, true);
        const SpaceLocation entry = c.place.child(url, devices, std::nullopt, kHome);
        EXPECT_EQ(entry.name, QString::fromUtf8(c.expected)) << c.name;
        EXPECT_EQ(entry.kind, c.place.kind) << c.name;
        // Compared as bytes: the entry whose name shows a replacement character must still point
        // at the folder with the byte E9.
        EXPECT_EQ(entry.url.path(), url.path()) << c.name;
    }
    // The go-build entry gets a hint of its own instead of its parent's. The check covers the
    // first 40 characters, so the text after them may change.
    const SpaceLocation go = place("/home/u/.cache", Kind::cache).child(
        FileUrl::fromPath("/home/u/.cache/go-build", true), {}, std::nullopt, kHome);
    EXPECT_EQ(go.hint.left(40), QStringLiteral("Each folder can hold several Go packages"));
}

TEST(SpaceLocation, PersonalFoldersAndTheGoCache)
{
    // personal() must recognise the Go cache under the given home first. Only other folders, like
    // Work below, get their own name and the personal kind.
    const SpaceLocation root = SpaceLocation::personal(FileUrl::fromPath("/home/u/.cache/go-build", true), kHome);
    EXPECT_EQ(root.name, QStringLiteral("Go build cache"));
    EXPECT_EQ(root.kind, Kind::cache);
    const SpaceLocation bucket = SpaceLocation::personal(FileUrl::fromPath("/home/u/.cache/go-build/0a", true), kHome);
    EXPECT_EQ(bucket.name, QStringLiteral("Go cache folder 0a"));
    const SpaceLocation mine = SpaceLocation::personal(FileUrl::fromPath("/home/u/Work", true), kHome);
    EXPECT_EQ(mine.name, QStringLiteral("Work"));
    EXPECT_EQ(mine.kind, Kind::personal);
}

TEST(SpaceLocation, ALabelledEntryOpensAsAPlainFolderWithTheSameIdentity)
{
    const GoCache::Label label{QStringLiteral("Go program"), QStringLiteral("Program"), QStringLiteral("Folder 3f"),
                               QStringLiteral("Hint"), std::nullopt};
    const SpaceLocation cache = place("/home/u/.cache/go-build", Kind::cache);
    // Without a label this path would be named "Go cache folder 3f"; the label's first text takes
    // precedence.
    const SpaceLocation entry = cache.child(FileUrl::fromPath("/home/u/.cache/go-build/3f", true), {}, label, kHome);
    EXPECT_EQ(entry.name, QStringLiteral("Go program"));
    EXPECT_EQ(entry.contents, label);
    const SpaceLocation opened = entry.openedFolder();
    // The two differ although their URLs match, so equality covers more than the URL. Code that
    // looks for the same folder has to compare URLs.
    EXPECT_FALSE(opened == entry);
    EXPECT_EQ(opened.url, entry.url);
    EXPECT_EQ(opened.name, QStringLiteral("Go cache folder 3f"));
    EXPECT_FALSE(opened.contents);
    EXPECT_EQ(cache.openedFolder(), cache);
}

TEST(SpaceLocation, EveryKindHasASymbolAndACaption)
{
    // The loop runs up to personal, so a kind declared after it would not be covered.
    for (int k = 0; k <= int(Kind::personal); ++k) {
        EXPECT_FALSE(SpaceLocation::icon(Kind(k)).isEmpty());
        EXPECT_FALSE(SpaceLocation::caption(Kind(k)).isEmpty());
    }
    EXPECT_EQ(SpaceLocation::icon(Kind::apps), QStringLiteral("square.grid.2x2.fill"));
    EXPECT_EQ(SpaceLocation::caption(Kind::models), QStringLiteral("AI models saved on this computer"));
}

TEST(SpaceLocation, TheUserFoldersAreTheXdgOnesUnderTheirOwnNames)
{
    test::Tree config;
    // One configuration, three cases: Videos is renamed to Filme, Music points at $HOME itself,
    // which in user-dirs means switched off, and Downloads is not set, so its default under the
    // home is expected.
    config.useUserDirs("XDG_VIDEOS_DIR=\"$HOME/Filme\"\nXDG_MUSIC_DIR=\"$HOME\"\n");
    const auto places = SpaceLocation::defaults(FileUrl::fromPath("/nowhere/Captures", true), kHome);
    const auto named = [&](const char* path) {
        const auto it = std::find_if(places.begin(), places.end(),
                                     [&](const SpaceLocation& p) { return p.url.path() == path; });
        // A path that is not listed gives an empty string, which is what the Music check expects.
        return it == places.end() ? QString() : it->name;
    };
    EXPECT_EQ(named("/home/u/Filme"), QStringLiteral("Filme"));
    EXPECT_EQ(named("/home/u/Downloads"), QStringLiteral("Downloads"));
    EXPECT_EQ(named("/home/u/Music"), QString()) << "switched off";
}

TEST(FileUrl, AFolderChosenByItsShownNameKeepsItsBytes)
{
    test::Tree tree;
    const QByteArray odd = "caf\xe9 \xff";
    tree.folder("in/" + odd + "/sub");
    const QString shown = QFile::decodeName(tree.path("in/" + odd + "/sub"));
    // Guards the test itself: if decoding had kept the bytes E9 and FF, the next check would prove
    // nothing. With them lost, the shown text alone cannot give the path back.
    ASSERT_TRUE(shown.contains(QChar::ReplacementCharacter));
    EXPECT_EQ(FileUrl::fromDisplayedPath(shown, true).path(), tree.path("in/" + odd + "/sub"));
    // Without a replacement character the text already holds the whole path and comes back
    // unchanged.
    EXPECT_EQ(FileUrl::fromDisplayedPath(QStringLiteral("/plain/path"), true).path(), QByteArray("/plain/path"));
    ::rmdir(tree.path("in/" + odd + "/sub").constData());
    ::rmdir(tree.path("in/" + odd).constData());
}
