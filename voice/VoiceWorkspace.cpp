/*
 * Keeps a list of the source files below a folder the user chose and offers it to certain apps by
 * name. select() stores the choice, cancels a running walk and starts index(), which runs scan()
 * in the background and publishes its result only if the choice still stands. Changes to the
 * folder, paths and label are made between willChange() and changed(), so observers see them as
 * one step. The walk goes from open directory to open directory by descriptor and collects paths
 * relative to the root.
 */
#include "voice/VoiceWorkspace.h"

#include "health/storage/FileTree.h"
#include "platform/UserDefaults.h"

#include <QFile>
#include <QFileInfo>
#include <QUrl>

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>

namespace molvik {

namespace {

// Not owned: whoever registers the object must clear or replace it before destroying it.
VoiceWorkspace* g_shared = nullptr;

bool hasControl(const QString& text)
{
    return std::any_of(text.begin(), text.end(), [](QChar c) { return c.category() == QChar::Other_Control; });
}

struct Walk {
    // Held by reference, so the function must outlive the walk; an empty one means the walk cannot
    // be cancelled.
    const std::function<bool()>& cancelled;
    QStringList found;
    filetree::Buffers buffers;
    bool stopped = false;

    bool shouldStop()
    {
        // Once set, the flag stays set, so each level of the recursion returns at its next name.
        // The test runs before every name and a name adds at most one path, so found never exceeds
        // kLimit.
        if (!stopped && ((cancelled && cancelled()) || found.size() >= VoiceWorkspace::kLimit))
            stopped = true;
        return stopped;
    }

    void folder(int fd, const QString& prefix, std::size_t depth)
    {
        // Names first: entering a folder reads into the next depth's buffer,
        // but the descriptor of this one must stay put while it does.
        QList<QByteArray> names;
        filetree::Listing listing(fd, buffers.at(depth));
        for (;;) {
            const auto batch = listing.read();
            // The end of the folder and a failed read both stop the loop; names gathered until
            // then are still used.
            if (batch != filetree::Listing::Batch::entries)
                break;
            listing.each([&](const filetree::Entry& e) { names << QByteArray(e.name, qsizetype(e.length)); });
        }
        for (const QByteArray& raw : names) {
            if (shouldStop())
                return;
            if (raw.startsWith('.'))
                continue; // hidden
            const std::optional<filetree::Node> node = filetree::statAt(fd, raw.constData());
            if (!node || S_ISLNK(node->mode))
                continue; // unreadable, or a link: never followed
            const QString name = QFile::decodeName(raw);
            // Tested before the kind of entry is known and with exact case, so a file called
            // "build" is skipped as well, but "Build" is not.
            if (VoiceWorkspace::skippedNames().contains(name))
                continue;
            const QString path = prefix.isEmpty() ? name : prefix + QLatin1Char('/') + name;
            if (node->isDirectory()) {
                const filetree::Fd child = filetree::openDirectory(fd, raw.constData());
                if (child.valid())
                    folder(child.get(), path, depth + 1);
            } else if (node->isRegular()) {
                // The text after the last period decides, in lower case: "Main.SWIFT" is listed,
                // while "Makefile" has no period and is not.
                const qsizetype dot = name.lastIndexOf(u'.');
                if (dot < 0 || !VoiceWorkspace::listedExtensions().contains(name.mid(dot + 1).toLower()))
                    continue;
                if (!hasControl(path))
                    found << path;
            }
        }
    }
};

} // namespace

const QStringList& VoiceWorkspace::skippedNames()
{
    static const QStringList names{QStringLiteral("node_modules"), QStringLiteral("dist"),
                                   QStringLiteral("build"),        QStringLiteral("vendor"),
                                   QStringLiteral("DerivedData"),  QStringLiteral("Pods"),
                                   QStringLiteral("target"),       QStringLiteral("__pycache__"),
                                   QStringLiteral("coverage")};
    return names;
}

const QStringList& VoiceWorkspace::listedExtensions()
{
    static const QStringList extensions =
        QStringLiteral("swift m mm h cpp c js mjs cjs ts tsx jsx py rb go rs java kt kts sql html css scss sass vue "
                       "svelte json xml yaml yml toml md txt mdx php sh graphql proto dart cs csproj fs scala ex "
                       "exs zig lua pl ipynb")
            .split(u' ');
    return extensions;
}

VoiceWorkspace::VoiceWorkspace(UserDefaults& defaults, QObject* parent) : Observable(parent), m_defaults(defaults)
{
    const auto stored = defaults.string(kKey);
    // A missing value gives an empty URL, which is not a local file, so nothing is selected. A
    // stored folder is indexed again at each start.
    const QUrl url = stored ? QUrl(*stored) : QUrl();
    if (url.isLocalFile())
        select(url.toLocalFile());
}

VoiceWorkspace::~VoiceWorkspace() = default;

VoiceWorkspace& VoiceWorkspace::shared()
{
    if (g_shared)
        return *g_shared;
    // Declared before the workspace that refers to it, so it is also destroyed after it. Callers
    // thus get a usable object even when none is registered, with settings kept in memory.
    static MemoryDefaults fallbackDefaults;
    static VoiceWorkspace fallback(fallbackDefaults);
    return fallback;
}

void VoiceWorkspace::setShared(VoiceWorkspace* workspace)
{
    g_shared = workspace;
}

void VoiceWorkspace::select(const std::optional<QString>& folder)
{
    m_job.reset(); // cancels the walk in flight
    Q_EMIT willChange();
    m_folder = folder;
    m_paths.clear();
    if (folder) {
        // Written as a fully encoded URL because the constructor parses it back with QUrl; a plain
        // path would not pass its isLocalFile() test.
        m_defaults.setString(kKey, QUrl::fromLocalFile(*folder).toString(QUrl::FullyEncoded));
        m_label = QStringLiteral("Indexing filenames in ") + QFileInfo(*folder).fileName() + QStringLiteral("…");
        m_indexing = true;
    } else {
        m_defaults.remove(kKey);
        m_label = kNoneLabel;
        m_indexing = false;
    }
    Q_EMIT changed();
    if (folder) {
        // Started after changed(), so that observers see the indexing state before a result can
        // arrive.
        m_job = std::make_unique<CancelSource>();
        index(*folder, m_job->token());
    }
}

// Both parameters are taken by value: they are used after the co_await, when the caller's
// variables may no longer exist.
QCoro::Task<> VoiceWorkspace::index(QString folder, CancelToken cancel)
{
    const std::function<QStringList(const std::function<bool()>&)> work =
        [folder](const std::function<bool()>& cancelled) { return scan(folder, cancelled); };
    const QStringList found = co_await filetree::inBackground<QStringList>(work, cancel);
    // A later choice or removal took over; this object may be gone too.
    if (cancel.cancelled() || m_folder != folder)
        co_return;
    Q_EMIT willChange();
    m_paths = found;
    m_indexing = false;
    m_label = QFileInfo(folder).fileName() + QStringLiteral(" · ") + QString::number(found.size()) +
              QStringLiteral(" files") + (found.size() == kLimit ? QStringLiteral(" (limit)") : QString());
    Q_EMIT changed();
}

QStringList VoiceWorkspace::files(const QString& appName) const
{
    const QString name = appName.toLower();
    // A substring test on the lowercased name, so longer app names containing either word match
    // too; any other app gets an empty list.
    if (name.contains(QLatin1String("cursor")) || name.contains(QLatin1String("windsurf")))
        return m_paths;
    return {};
}

QStringList VoiceWorkspace::scan(const QString& folder, const std::function<bool()>& cancelled)
{
    // Links in the chosen path itself are resolved once; none inside is.
    const QString root = QFileInfo(folder).canonicalFilePath();
    // The canonical path is empty when the folder does not exist, for example a stored one since
    // deleted.
    if (root.isEmpty())
        return {};
    const filetree::Fd fd = filetree::openDirectory(AT_FDCWD, QFile::encodeName(root).constData());
    if (!fd.valid())
        return {};
    Walk walk{cancelled, {}, filetree::Buffers{}};
    walk.folder(fd.get(), QString(), 0);
    QStringList found = std::move(walk.found);
    // Directory order is arbitrary, so sorting gives a steady list. It comes after the limit, so
    // which files a full list holds still depends on the walk.
    std::sort(found.begin(), found.end());
    return found;
}

} // namespace molvik
