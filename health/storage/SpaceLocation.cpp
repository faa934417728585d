/*
 * Builds the list of places whose storage is worth measuring, and gives readable names and hints
 * to the folders and files found inside them. The defaults functions produce the starting list,
 * personal wraps a single folder, and child derives an entry's location from the location that
 * holds it, so kind and hint pass down level by level unless a rule replaces them. openedFolder
 * turns an entry titled after its contents back into a plain folder once it is entered. Overloads
 * without a home argument pass in the current user's home; the others work against whichever home
 * they are given.
 */
#include "health/storage/SpaceLocation.h"

#include "platform/Folders.h"

#include <QDir>
#include <QUuid>

namespace molvik {

namespace {

const QString kGoRootHint = QStringLiteral(
    "Each folder can hold several Go packages. The name comes from its largest file. Sizes include the whole folder.");
const QString kGoBucketHint = QStringLiteral(
    "Go keeps compiled files here to speed up builds. Click a file to see its original name in the file manager.");
// The personal folders in defaults() carry the same sentence as a separate literal, so a change of
// wording has to be made in both places.
const QString kPersonalHint = QStringLiteral(
    "Select local personal files to review. Locked files stay in place and can be shown in the file manager.");

FileUrl folderFromEnv(const char* variable, const FileUrl& fallback)
{
    const QByteArray value = qgetenv(variable);
    // Only an absolute path is accepted. An unset or empty variable, or a relative value such as
    // "cache", leads to the fallback, so the result never depends on the working directory.
    if (value.startsWith('/'))
        return FileUrl::fromPath(value, true);
    return fallback;
}

bool isUuid(const QByteArray& text)
{
    // The length test admits just the 36-character form with hyphens, since QUuid also parses the
    // 38-character form in braces. A failed parse gives a null UUID, so the all-zero UUID is
    // refused as well.
    return text.size() == 36 && !QUuid::fromString(QLatin1String(text)).isNull();
}

} // namespace

std::vector<SpaceLocation> SpaceLocation::defaults(const QString& captures)
{
    return defaults(FileUrl::fromLocalFile(captures, true), FileUrl::home());
}

// The order of the add calls is part of the result: it decides which entry survives when two share
// a folder, and nested places have to precede the ones that contain them.
std::vector<SpaceLocation> SpaceLocation::defaults(const FileUrl& captures, const FileUrl& home)
{
    using K = Kind;
    const auto under = [&home](const char* relative) { return home.appending(relative, true); };
    const auto at = [](const char* path) { return FileUrl::fromPath(path, true); };
    const FileUrl cache = folderFromEnv("XDG_CACHE_HOME", under(".cache"));
    const FileUrl data = folderFromEnv("XDG_DATA_HOME", under(".local/share"));

    std::vector<SpaceLocation> places;
    // Skips an empty URL, the home folder itself and the file system root, which would swallow
    // nearly everything else in the list. On a duplicate the earlier entry wins: if captures are
    // saved straight into the videos folder, that folder stays listed as captures and the later
    // personal entry is dropped.
    const auto add = [&](FileUrl url, const char* name, K kind, const char* hint) {
        if (url.isEmpty() || url == home || url.path() == "/")
            return;
        for (const SpaceLocation& place : places)
            if (place.url == url)
                return;
        places.push_back({url.asDirectory(), QString::fromUtf8(name), kind, QString::fromUtf8(hint), std::nullopt});
    };
    // The user's folders as the XDG user directories name them.
    const auto personalFolder = [&](UserFolders::Kind which) {
        // The label comes from the configured path rather than from the requested kind. A folder
        // without a path is left out.
        const QByteArray path = UserFolders::path(which, home.path());
        if (!path.isEmpty())
            add(FileUrl::fromPath(path, true), UserFolders::name(path).toUtf8().constData(), K::personal,
                "Select local personal files to review. Locked files stay in place and can be shown in the file "
                "manager.");
    };

    // Places that lie inside others come first: a folder measured earlier in
    // a pass is not counted again inside a later one.
    add(captures, "Molvik captures", K::captures, "Review recordings and screenshots in Molvik’s Library.");
    personalFolder(UserFolders::Kind::downloads);
    personalFolder(UserFolders::Kind::documents);
    personalFolder(UserFolders::Kind::videos);
    personalFolder(UserFolders::Kind::pictures);
    personalFolder(UserFolders::Kind::music);
    add(under(".ollama/models"), "Ollama models", K::models,
        "AI models downloaded for offline use. Remove unwanted models through Ollama so shared files stay intact.");
    // Built from the cache folder, so it follows XDG_CACHE_HOME, and it has to stay ahead of the
    // "App caches" entry that encloses it.
    add(cache.appending("huggingface", true), "Hugging Face models", K::models,
        "AI models and data sets downloaded for offline use. Remove unwanted ones with the Hugging Face tools so "
        "shared files stay intact.");
    add(under(".android/avd"), "Virtual devices", K::simulators,
        "Virtual devices for testing apps. Review unused devices in Android Studio’s Device Manager. Removing one "
        "erases its test data.");
    add(under(".gradle"), "Gradle builds", K::builds,
        "Gradle stores build outputs and downloaded tools here. Review old versions after testing. Your next build "
        "may take longer.");
    add(under("Projects"), "Projects", K::projects,
        "Source code, dependencies and builds. Review old project copies in the file manager before changing "
        "anything.");
    add(under(".npm"), "npm data", K::tools, "Downloaded packages and logs for development. Manage them with npm.");
    add(under(".cargo"), "Rust tools", K::tools, "Downloaded crates and installed tools. Manage them with cargo.");
    add(under("go"), "Go modules", K::tools,
        "Downloaded Go modules and installed programs. Clear the module cache with go clean -modcache.");
    add(under(".codex"), "Codex data", K::tools,
        "Codex stores settings, local sessions and worktrees here. Manage old worktrees in Codex.");
    add(cache, "App caches", K::cache,
        "Apps keep reusable data here. Use each app’s storage settings to clear its cache.");
    add(data, "App data", K::apps,
        "Apps keep their own data here, including the Trash and apps installed for you alone. Manage it in each "
        "app.");
    // From here on the paths are fixed system locations, so they are the same whichever home is
    // passed in.
    add(at("/var/lib/flatpak"), "Flatpak apps", K::apps,
        "Apps and runtimes installed with Flatpak. Remove unused runtimes with flatpak uninstall --unused.");
    add(at("/usr"), "Installed software", K::apps,
        "Installed programs and their libraries. Remove programs you no longer use with your package manager.");
    add(at("/var/cache/apt/archives"), "Package downloads", K::downloads,
        "The package manager keeps downloaded packages here. Remove them with apt clean.");
    add(at("/tmp"), "Shared temp files", K::temporary,
        "Apps and build tools use this folder. Finish your work before restarting to let the system manage it.");
    add(at("/var/tmp"), "Temporary files", K::temporary,
        "Active apps may need these files. Close unused apps and check again after your next restart.");
    return places;
}

SpaceLocation SpaceLocation::personal(const FileUrl& url)
{
    return personal(url, FileUrl::home());
}

SpaceLocation SpaceLocation::personal(const FileUrl& url, const FileUrl& home)
{
    const QByteArray last = url.lastComponent();
    // The cache root is tested first, then its buckets, and whatever is left counts as personal.
    if (GoCache::isRootURL(url, home))
        return {url, QStringLiteral("Go build cache"), Kind::cache, kGoRootHint, std::nullopt};
    // A bucket-like name is not enough: the parent must be the Go cache root, so an ordinary
    // folder with the same name elsewhere stays personal.
    if (GoCache::isBucket(last) && GoCache::isRootURL(url.parent(), home))
        return {url, QStringLiteral("Go cache folder ") + QString::fromLatin1(last), Kind::cache, kGoBucketHint,
                std::nullopt};
    return {url, QString::fromUtf8(last), Kind::personal, kPersonalHint, std::nullopt};
}

SpaceLocation SpaceLocation::child(const FileUrl& url, const QHash<QString, QString>& deviceNames,
                                   const std::optional<GoCache::Label>& label) const
{
    return child(url, deviceNames, label, FileUrl::home());
}

SpaceLocation SpaceLocation::child(const FileUrl& entry, const QHash<QString, QString>& deviceNames,
                                   const std::optional<GoCache::Label>& label, const FileUrl& home) const
{
    // A label found from the contents overrides every naming rule below. It is also stored in the
    // result, which is how openedFolder() later recognises such an entry.
    if (label)
        return {entry, label->title, kind, label->hint, label};
    const QByteArray lastBytes = entry.lastComponent();
    const QString last = QString::fromUtf8(lastBytes);
    // The starting point is the raw file name with the parent's kind and hint. The first matching
    // branch below adjusts it, and an entry that matches none keeps these values.
    SpaceLocation result{entry, last, kind, hint, std::nullopt};
    if (kind == Kind::simulators && isUuid(lastBytes)) {
        // Keys in deviceNames must be upper case without braces. A folder
        // "3f2504e0-4f89-11d3-9a0c-0305e82c3301" is looked up as
        // "3F2504E0-4F89-11D3-9A0C-0305E82C3301"; if that is missing, the name becomes "Test
        // device · 3f2504".
        const QString key = QUuid::fromString(last).toString(QUuid::WithoutBraces).toUpper();
        result.name = deviceNames.value(key, QStringLiteral("Test device · ") + last.left(6));
    } else if (lastBytes == "go-build" && GoCache::isRootURL(entry, home)) {
        result.name = QStringLiteral("Go build cache");
        result.hint = kGoRootHint;
    } else if (GoCache::isBucket(lastBytes) && GoCache::isRootURL(url, home)) {
        // The branch tests this location's own url, not the entry's parent, so child() must be
        // called on the location that directly holds the entry.
        result.name = QStringLiteral("Go cache folder ") + last;
        result.hint = kGoBucketHint;
    } else if (kind == Kind::apps) {
        // Drops the four characters of ".app", so "Notes.app" shows as "Notes"; other entries keep
        // their full name.
        if (entry.pathExtension() == "app")
            result.name = last.chopped(4);
    } else if (kind == Kind::downloads) {
        // Works on a copy because remove and replace edit the string in place.
        // "com_apple_MobileAsset_iOSSimulatorRuntime" becomes "iOS simulator software", and a name
        // with neither part is unchanged.
        result.name = QString(last)
                          .remove(QStringLiteral("com_apple_MobileAsset_"))
                          .replace(QStringLiteral("iOSSimulatorRuntime"), QStringLiteral("iOS simulator software"));
    } else if (kind == Kind::builds) {
        const qsizetype dash = last.lastIndexOf(QLatin1Char('-'));
        // Cuts off a long generated suffix but keeps short ones such as versions. The count
        // includes the dash: "Demo-" followed by 28 characters gives 33 - 4 = 29 and becomes
        // "Demo", while "gradle-8.5" gives 10 - 6 = 4 and stays whole.
        if (dash >= 0 && last.size() - dash >= 24)
            result.name = last.left(dash);
    } else if (kind == Kind::models && last == QLatin1String("blobs")) {
        result.name = QStringLiteral("Downloaded model files");
    }
    return result;
}

SpaceLocation SpaceLocation::openedFolder() const
{
    // Without a contents label the location already describes the folder, so a plain copy is
    // returned.
    if (!contents)
        return *this;
    // The label is dropped and the bucket's own name and hint return, because the title taken from
    // one file would mislead once all the folder's entries are listed. The kind is kept.
    return {url, QStringLiteral("Go cache folder ") + url.displayName(), kind, kGoBucketHint, std::nullopt};
}

QString SpaceLocation::icon(Kind kind)
{
    // There is no default case, so compilers that check enum switches can warn when a new Kind
    // lacks an icon.
    switch (kind) {
    case Kind::models: return QStringLiteral("brain");
    case Kind::simulators: return QStringLiteral("ipad.and.iphone");
    case Kind::builds: return QStringLiteral("hammer.fill");
    case Kind::projects: return QStringLiteral("chevron.left.forwardslash.chevron.right");
    case Kind::apps: return QStringLiteral("square.grid.2x2.fill");
    case Kind::cache: return QStringLiteral("tray.full.fill");
    case Kind::temporary: return QStringLiteral("clock.fill");
    case Kind::downloads: return QStringLiteral("arrow.down.circle.fill");
    case Kind::tools: return QStringLiteral("wrench.and.screwdriver.fill");
    case Kind::captures: return QStringLiteral("video.fill");
    case Kind::personal: return QStringLiteral("folder.fill");
    }
    // Reached only by a value outside the enumerators, which gets the generic folder icon.
    return QStringLiteral("folder.fill");
}

QString SpaceLocation::caption(Kind kind)
{
    switch (kind) {
    case Kind::models: return QStringLiteral("AI models saved on this computer");
    case Kind::simulators: return QStringLiteral("Virtual devices used to test apps");
    case Kind::builds: return QStringLiteral("Files created while building apps");
    case Kind::projects: return QStringLiteral("Code, packages and builds");
    case Kind::apps: return QStringLiteral("Apps installed on this computer");
    case Kind::cache: return QStringLiteral("Data kept to speed up apps");
    case Kind::temporary: return QStringLiteral("Working files created by apps");
    case Kind::downloads: return QStringLiteral("System features and test software");
    case Kind::tools: return QStringLiteral("Development tools and saved data");
    case Kind::captures: return QStringLiteral("Recordings and screenshots");
    case Kind::personal: return QStringLiteral("Folder you added");
    }
    // A value outside the enumerators yields a null string, so no caption text.
    return {};
}

} // namespace molvik
