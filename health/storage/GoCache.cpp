/*
 * Turns entries of the Go build cache into titles, subtitles and hints. make() accepts a root only
 * at the two known cache places and notes whether it is the cache folder itself or one bucket, and
 * describe() branches on that. A bucket's label is built from its largest files, which go through
 * the same steps as a single file: name check, archive decoding, then titles(). The application
 * names collected by make() let titles() give a project the spelling of an installed application.
 */
#include "health/storage/GoCache.h"

#include "health/storage/GoBuildArchive.h"
#include "health/storage/SpaceBreakdown.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QStandardPaths>

#include <algorithm>

namespace molvik {

namespace {

const QString kTailscale = QStringLiteral("tailscale.com");

struct Fixed {
    const char* path;
    const char* title;
    const char* shortTitle;
};

// Matched on the whole path before the general rule in titles(), so "tailscale.com/net/dns" gets
// its own title but a package below it does not.
const Fixed kFixed[] = {
    {"tailscale.com/tsnet", "Tailscale networking", "Networking"},
    {"tailscale.com/ipn/ipnlocal", "Tailscale agent", "Agent"},
    {"tailscale.com/feature/acme", "Tailscale certificates", "Certificates"},
    {"tailscale.com/ipn/localapi", "Tailscale local API", "Local API"},
    {"tailscale.com/ipn/ipnext", "Tailscale extensions", "Extensions"},
    {"tailscale.com/tsd", "Tailscale service", "Service"},
    {"tailscale.com/wgengine", "Tailscale VPN", "VPN"},
    {"tailscale.com/net/dns", "Tailscale DNS", "DNS"},
    {"tailscale.com/net/ipset", "Tailscale IP addresses", "IP addresses"},
    {"tailscale.com/net/nettype", "Tailscale network types", "Network types"},
    {"tailscale.com/feature/featureknob", "Tailscale features", "Features"},
    {"crypto/x509", "Go certificates", "Certificates"},
    {"crypto/rsa", "Go RSA encryption", "Encryption"},
    {"crypto/internal/fips140/rsa", "Go RSA encryption", "Encryption"},
    {"main", "Go program", "Program"},
    {"runtime", "Go runtime", "Runtime"},
    {"encoding/json", "Go JSON encoding", "JSON"},
    {"encoding/json/v2", "Go JSON encoding", "JSON"},
};

// On these hosts the first two pieces of a path are host and owner, so titles() looks for the
// project in the third.
bool isHostingDomain(const QString& word)
{
    return word == QLatin1String("github.com") || word == QLatin1String("gitlab.com")
        || word == QLatin1String("bitbucket.org");
}

bool isCacheFileName(const QByteArray& name)
{
    static const QRegularExpression re(QStringLiteral("^[a-f0-9]{64}-[ad]\\z"));
    return re.match(QString::fromLatin1(name)).hasMatch();
}

// The names of the applications installed here: the Name of each desktop
// entry in the standard application folders.
QStringList installedApplicationNames()
{
    QStringList names;
    for (const QString& folder : QStandardPaths::standardLocations(QStandardPaths::ApplicationsLocation)) {
        const QDir dir(folder);
        for (const QString& entry : dir.entryList({QStringLiteral("*.desktop")}, QDir::Files)) {
            QFile file(dir.filePath(entry));
            if (file.size() > 65536 || !file.open(QIODevice::ReadOnly))
                continue;
            bool inEntry = false;
            while (!file.atEnd()) {
                const QByteArray line = file.readLine(4096).trimmed();
                if (line.startsWith('['))
                    inEntry = line == "[Desktop Entry]";
                else if (inEntry && line.startsWith("Name=")) {
                    // The first plain Name in the main group is taken; a translated "Name[de]="
                    // line does not begin with "Name=". The ".app" is added because make() drops
                    // names without it.
                    names << QString::fromUtf8(line.mid(5)) + QStringLiteral(".app");
                    break;
                }
            }
        }
    }
    return names;
}

} // namespace

// Compares paths only and does not look at the disk, so a cache kept anywhere else is not
// recognised.
bool GoCache::isRootURL(const FileUrl& url, const FileUrl& home)
{
    if (url.isEmpty() || home.isEmpty())
        return false;
    const QByteArray& path = url.path();
    return path == home.path() + "/Library/Caches/go-build" || path == home.path() + "/.cache/go-build";
}

bool GoCache::isBucket(QByteArrayView name)
{
    // Lower case only: "0a" is a bucket, "0A" is not.
    const auto hex = [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); };
    return name.size() == 2 && hex(name[0]) && hex(name[1]);
}

std::optional<GoCache> GoCache::make(const FileUrl& root, const FileUrl& home, std::optional<QStringList> installedApps)
{
    if (root.isEmpty())
        return std::nullopt;
    GoCache cache;
    FileUrl folder;
    const QByteArray last = root.lastComponent();
    if (last == "go-build") {
        folder = root;
        cache.m_isRoot = true;
    } else if (isBucket(last)) {
        folder = root.parent();
    } else {
        return std::nullopt;
    }
    // A two-digit folder name proves little by itself, so the folder above a bucket has to be the
    // cache as well.
    if (!isRootURL(folder, home))
        return std::nullopt;
    // An empty list passed by the caller stays empty; only an absent one is replaced by the
    // installed names.
    QStringList names = installedApps ? *installedApps : installedApplicationNames();
    // Sorting settles which name wins a shared key, since insert() replaces: "Foo Bar" and
    // "FooBar" both become "foobar", and "FooBar", sorted later, stays.
    names.sort();
    for (const QString& name : names) {
        if (!name.endsWith(QLatin1String(".app")))
            continue;
        const QString display = name.chopped(4);
        cache.m_displayNames.insert(QString(display).remove(QLatin1Char(' ')).toLower(), display);
    }
    return cache;
}

QString GoCache::platformName(const QString& word)
{
    if (word == QLatin1String("darwin"))
        return QStringLiteral("macOS");
    if (word == QLatin1String("ios"))
        return QStringLiteral("iOS");
    if (word == QLatin1String("linux"))
        return QStringLiteral("Linux");
    if (word == QLatin1String("windows"))
        return QStringLiteral("Windows");
    if (word == QLatin1String("android"))
        return QStringLiteral("Android");
    return word;
}

std::pair<QString, QString> GoCache::titles(const GoBuildArchive& archive) const
{
    for (const Fixed& fixed : kFixed)
        if (archive.path == QLatin1String(fixed.path))
            return {QString::fromLatin1(fixed.title), QString::fromLatin1(fixed.shortTitle)};
    const QStringList pieces = archive.path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    // A path of one piece, such as "fmt", names no project, so it serves as the title itself.
    if (pieces.size() < 2)
        return {archive.path, archive.name};
    // "github.com/owner/tool/store" gives the word "tool", while "github.com/owner" has too few
    // pieces and keeps the host. With the package name "store" the title becomes "tool store",
    // unless an application supplies another spelling of "tool".
    const QString word = isHostingDomain(pieces[0]) && pieces.size() >= 3 ? pieces[2] : pieces[0];
    QString project;
    if (word == kTailscale)
        project = QStringLiteral("Tailscale");
    else
        project = m_displayNames.value(word.toLower(), word);
    // Avoids a doubled title such as "tool tool".
    if (project == archive.name)
        return {project, project};
    return {project + QLatin1Char(' ') + archive.name, project};
}

std::optional<GoCache::Label> GoCache::file(const FileUrl& url) const
{
    const QByteArray name = url.lastComponent();
    const QByteArray folder = url.parent().lastComponent();
    // A cache file lies in the bucket named by its first two digits, so a file in a folder that
    // its name does not start with gets no label.
    if (!name.startsWith(folder) || !isCacheFileName(name))
        return std::nullopt;
    const QString start = QString::fromLatin1(name.left(10));
    // Records are labelled from the name alone, without being opened.
    if (name.endsWith("-a"))
        return Label{QStringLiteral("Go build record"), QStringLiteral("Record"), start,
                     QStringLiteral("Go uses this record to find an earlier build result."), std::nullopt};
    // A failed decode falls through to the generic label below, so a build output with a valid
    // name still gets one.
    if (const auto archive = GoBuildArchive::read(url)) {
        const auto [title, shortTitle] = titles(*archive);
        const QString platform = platformName(archive->platform);
        return Label{title, shortTitle,
                     archive->path + QStringLiteral(" · ") + platform + QStringLiteral(" · ") + archive->architecture,
                     archive->path + QStringLiteral(" compiled for ") + platform + QStringLiteral(" (")
                         + archive->architecture + QStringLiteral(")."),
                     platform};
    }
    return Label{QStringLiteral("Cached build file"), QStringLiteral("Build file"), start,
                 QStringLiteral("Go saved this build result without a readable package name."), std::nullopt};
}

// Which entries get a label depends on the root: inside a bucket only files do, in the cache
// folder only buckets that come with a sample.
std::optional<GoCache::Label> GoCache::describe(const FileUrl& url, bool isDirectory,
                                                const std::optional<Sample>& sample,
                                                const std::function<void()>& checkCancel) const
{
    if (!m_isRoot)
        return isDirectory ? std::nullopt : file(url);
    const QByteArray bucket = url.lastComponent();
    if (!isDirectory || !isBucket(bucket) || !sample)
        return std::nullopt;

    const QString count = QString::number(sample->count) + (sample->count == 1 ? QStringLiteral(" file") : QStringLiteral(" files"));
    QStringList entries;
    std::optional<Label> first;
    for (std::size_t i = 0; i < sample->largest.size(); ++i) {
        // Called before each file because file() may open and read one; it stops the work by
        // throwing.
        if (checkCancel)
            checkCancel();
        const auto& [name, bytes] = sample->largest[i];
        const std::optional<Label> label = file(url.appending(name, false));
        // The first sample entry is taken as the largest, and title, short title and platform come
        // from it alone: if it has no label, the generic words are used even when the second has
        // one.
        if (i == 0)
            first = label;
        entries << (label ? label->title : QString::fromUtf8(name)) + QStringLiteral(" (") + SpaceItem::size(bytes)
                + QStringLiteral(")");
    }
    QString description;
    if (entries.size() == 1)
        description = QStringLiteral("The largest file is ") + entries[0] + QStringLiteral(".");
    else if (entries.size() >= 2)
        description = QStringLiteral("The two largest are ") + entries[0] + QStringLiteral(" and ") + entries[1]
            + QStringLiteral(".");
    else
        description = QStringLiteral("Open this folder to explore its contents.");
    const QString b = QString::fromLatin1(bucket);
    QString subtitle = QStringLiteral("Folder ") + b + QStringLiteral(" · ") + count;
    if (first && first->platform)
        subtitle += QStringLiteral(" · ") + *first->platform;
    // The platform member stays empty for a bucket; a known platform appears in the subtitle
    // instead, and it speaks for the largest file only.
    return Label{first ? first->title : QStringLiteral("Go build files"),
                 first ? first->shortTitle : QStringLiteral("Build files"), subtitle,
                 QStringLiteral("Folder ") + b + QStringLiteral(" contains ") + count + QStringLiteral(". ") + description,
                 std::nullopt};
}

} // namespace molvik
