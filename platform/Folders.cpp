/*
 * Works out where the application keeps its files and where the user's own folders lie, from
 * environment variables and the desktop's user-dirs.dirs file. Both lookups find their base
 * directories through xdg(), so an unset, empty or relative variable falls back to a folder below
 * home in either case. Looking up a path creates nothing on disk; the private temporary folder is
 * made when ensurePrivateTemp() is called.
 */
#include "platform/Folders.h"

#include "platform/Files.h"

#include <QDir>
#include <QFile>

#include <algorithm>
#include <optional>

namespace molvik {

namespace {
QString xdg(const QProcessEnvironment& env, const char* name, const QString& home, const char* fallback)
{
    const QString value = env.value(QString::fromLatin1(name));
    // Relative values are invalid by the base-directory rules.
    if (!value.isEmpty() && QDir::isAbsolutePath(value))
        return QDir::cleanPath(value);
    return home + QLatin1Char('/') + QLatin1String(fallback);
}
} // namespace

AppFolders AppFolders::fromEnvironment(const QProcessEnvironment& env)
{
    const QString home = env.value(QStringLiteral("HOME"), QDir::homePath());
    AppFolders f;
    f.applicationSupport = xdg(env, "XDG_DATA_HOME", home, ".local/share");
    f.caches = xdg(env, "XDG_CACHE_HOME", home, ".cache");
    f.config = xdg(env, "XDG_CONFIG_HOME", home, ".config");
    const QString runtime = env.value(QStringLiteral("XDG_RUNTIME_DIR"));
    // The runtime directory has to exist already, otherwise temporary files go below the caches.
    // With HOME=/home/a and no XDG variables set, privateTemp becomes /home/a/.cache/molvik/tmp.
    f.privateTemp = (!runtime.isEmpty() && QDir::isAbsolutePath(runtime) && QDir(runtime).exists())
                        ? runtime + QStringLiteral("/molvik")
                        : f.caches + QStringLiteral("/molvik/tmp");
    return f;
}

AppFolders AppFolders::under(const QString& root)
{
    // Filled by position, so the order here must follow the field order of AppFolders.
    return {root + QStringLiteral("/data"), root + QStringLiteral("/cache"), root + QStringLiteral("/config"),
            root + QStringLiteral("/tmp")};
}

namespace {

// One value of user-dirs.dirs: "$HOME/rest" or "/absolute", in double quotes,
// with backslash escapes; none when it is neither.
std::optional<QByteArray> userDirValue(QByteArrayView text, const QByteArray& home)
{
    text = text.trimmed();
    if (text.size() < 2 || text.front() != '"' || text.back() != '"')
        return std::nullopt;
    text = text.sliced(1, text.size() - 2);
    QByteArray value;
    // $HOME counts only as a whole first component: with home /home/a, "$HOME/Music" gives
    // /home/a/Music, while "$HOMEwork" is rejected.
    if (text.startsWith("$HOME")) {
        value = home;
        text = text.sliced(5);
        if (!text.isEmpty() && text.front() != '/')
            return std::nullopt;
    } else if (!text.startsWith('/')) {
        return std::nullopt;
    }
    // A backslash is dropped and the byte after it kept as it stands; one at the very end has
    // nothing to escape and stays.
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 1 < text.size())
            ++i;
        value += text[i];
    }
    // path() compares the result with the home folder byte by byte, so "$HOME/" must come out the
    // same as "$HOME". A lone "/" is kept.
    while (value.size() > 1 && value.endsWith('/'))
        value.chop(1);
    return value;
}

} // namespace

QByteArray UserFolders::path(Kind kind, const QByteArray& home, const QProcessEnvironment& env)
{
    static const struct {
        Kind kind;
        const char* key;
        const char* fallback;
    } table[] = {
        {Kind::desktop, "XDG_DESKTOP_DIR", "Desktop"},     {Kind::documents, "XDG_DOCUMENTS_DIR", "Documents"},
        {Kind::downloads, "XDG_DOWNLOAD_DIR", "Downloads"}, {Kind::music, "XDG_MUSIC_DIR", "Music"},
        {Kind::pictures, "XDG_PICTURES_DIR", "Pictures"},   {Kind::videos, "XDG_VIDEOS_DIR", "Videos"},
    };
    // The result is used without a check against the end, so each Kind needs its row in the table.
    const auto* entry = std::find_if(std::begin(table), std::end(table), [kind](const auto& e) { return e.kind == kind; });
    QByteArray cleanHome = home;
    while (cleanHome.size() > 1 && cleanHome.endsWith('/'))
        cleanHome.chop(1);
    const QString config = xdg(env, "XDG_CONFIG_HOME", QFile::decodeName(cleanHome), ".config");
    QFile file(config + QStringLiteral("/user-dirs.dirs"));
    std::optional<QByteArray> found;
    // A missing file reports size 0 and then fails to open, which leads to the English fallback
    // name, as does a file of 64 KiB or more.
    if (file.size() < 64 * 1024 && file.open(QIODevice::ReadOnly)) {
        for (const QByteArray& raw : file.readAll().split('\n')) {
            const QByteArrayView line = QByteArrayView(raw).trimmed();
            const qsizetype equals = line.indexOf('=');
            if (line.startsWith('#') || equals < 0 || line.first(equals).trimmed() != entry->key)
                continue;
            // A malformed value is skipped and leaves an earlier valid one for the same key in
            // force.
            if (auto value = userDirValue(line.sliced(equals + 1), cleanHome))
                found = std::move(value); // the last setting counts, as in a shell
        }
    }
    if (!found)
        return cleanHome + '/' + entry->fallback;
    if (*found == cleanHome)
        return {};
    return *found;
}

QString UserFolders::name(const QByteArray& path)
{
    const qsizetype slash = path.lastIndexOf('/');
    return QFile::decodeName(slash < 0 ? path : path.mid(slash + 1));
}

QString AppFolders::ensurePrivateTemp() const
{
    return ensurePrivateFolder(privateTemp) ? privateTemp : QString();
}

} // namespace molvik
