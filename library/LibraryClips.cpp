// Adding, importing, renaming and removing clips.

#include "library/BundledTour.h"
#include "library/Errors.h"
#include "library/Library.h"
#include "library/PrivateSave.h"
#include "library/TrelvackError.h"
#include "platform/Clock.h"
#include "platform/Files.h"
#include "platform/Json.h"
#include "platform/Trash.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace molvik {

namespace {

// Compared with a lower-cased suffix in presenter(), so "take.MOV" passes and "take.webm" does
// not.
const QStringList kPresenterExtensions{QStringLiteral("mp4"), QStringLiteral("mov")};

// The random identifier keeps two imports of the same file apart, since the source name plays no
// part. The extension comes without its dot; an empty one leaves a name that ends in the dot.
QString freshName(const QString& extension)
{
    return json::uuidUpper(QUuid::createUuid()) + QLatin1Char('.') + extension;
}

void copyNew(const QString& from, const QString& to)
{
    // A failure that carries no error number is reported as EIO, so the exception never holds
    // zero, which would read as success.
    if (const auto failure = copyToNewFile(from, to))
        throw SystemError::fromErrno(failure->error ? failure->error : EIO, failure->path, failure->writing);
}

void moveWithoutReplacing(const QString& from, const QString& to)
{
    if (const auto failure = molvik::moveNoReplace(from, to))
        throw SystemError::fromErrno(failure->error ? failure->error : EIO, failure->path, failure->writing);
}

} // namespace

// Expects the file to be in place already: importFile() and prepareTour() copy it into m_files
// first, and just its name goes into the record. The new clip goes to the front, becomes the
// selection and is saved.
void Library::add(const QString& file, const QString& title, bool automatic, std::optional<QString> presenter,
                  std::optional<QDateTime> created)
{
    Clip clip{QUuid::createUuid(), title, QFileInfo(file).fileName(), created.value_or(m_clock.wallNow()),
              std::nullopt, std::nullopt};
    std::vector<Clip> clips = m_clips;
    if (presenter && QFileInfo::exists(*presenter)) {
        const Clip take{QUuid::createUuid(), QStringLiteral("Presenter · ") + title, QFileInfo(*presenter).fileName(),
                        clip.created, std::nullopt, std::nullopt};
        clip.presenterID = take.id;
        // The take goes in before the capture so that the capture ends up first: a list of [A]
        // becomes [capture, take, A].
        clips.insert(clips.begin(), take);
    }
    clips.insert(clips.begin(), clip);
    set(m_clips, std::move(clips));
    setSelectedID(clip.id);
    persist();
    // A capture with a presenter take is never shared by itself.
    if (automatic && m_quick && !presenter)
        upload(clip, true);
}

void Library::importFile()
{
    if (!openPanel)
        return;
    // No answer and an empty path both count as a cancelled panel and leave the library as it was.
    const std::optional<QString> chosen = openPanel();
    if (!chosen || chosen->isEmpty())
        return;
    const QFileInfo info(*chosen);
    const QString destination = m_files + QLatin1Char('/') + freshName(info.suffix().toLower());
    try {
        // The copy comes before the record, so a failed copy raises an issue and adds no clip
        // without a file.
        copyNew(*chosen, destination);
    } catch (...) {
        setIssue(describe(std::current_exception()));
        return;
    }
    // Just the last suffix is dropped: "talk.final.MP4" is titled "talk.final" and stored with the
    // extension "mp4".
    add(destination, info.completeBaseName(), false);
}

void Library::rename(const Clip& clip, const QString& title)
{
    if (m_busy == clip.id)
        return;
    const std::optional<size_t> at = indexOf(clip.id);
    // The link is read from the stored clip, not from the argument, which may be an older copy. A
    // clip with a link keeps its title.
    if (!at || m_clips[*at].link)
        return;
    const QString trimmed = title.trimmed();
    if (trimmed.isEmpty())
        return;
    // Trimming came first, so spaces at the ends do not use up the length limit.
    mutate([&] { m_clips[*at].title = leadingCharacters(trimmed, kTitleCharacters); });
    persist();
}

// Gives a path just when the take is among the visible clips, has an accepted suffix and its file
// still exists; otherwise the clip counts as having no second angle.
std::optional<QString> Library::presenter(const Clip& clip) const
{
    if (!clip.presenterID)
        return std::nullopt;
    for (const Clip& candidate : visibleClips()) {
        if (candidate.id != *clip.presenterID)
            continue;
        if (!kPresenterExtensions.contains(QFileInfo(candidate.filename).suffix().toLower()))
            continue;
        const QString path = fileOf(candidate);
        if (QFileInfo::exists(path))
            return path;
        return std::nullopt;
    }
    return std::nullopt;
}

// Throws on failure instead of setting an issue, so the caller has to report it. On success the
// download has been moved away from its old path.
void Library::restoreCloud(const QString& download, const QuenvarlinLibrary::Item& item)
{
    if (!m_canWrite)
        throw TrelvackError(QStringLiteral("The local library is unavailable."));
    const QString extension = captureExtension(item, download);
    const QString destination = m_files + QLatin1Char('/') + freshName(extension);
    const Clip clip{QUuid::createUuid(), item.title, QFileInfo(destination).fileName(), m_clock.wallNow(),
                    std::nullopt, std::nullopt};
    // The new list is built aside; m_clips and the selection stay untouched until the index is on
    // disk.
    std::vector<Clip> clips = m_clips;
    clips.insert(clips.begin(), clip);

    moveWithoutReplacing(download, destination);
    // Written here rather than by persist(), so that a failed write can undo the move.
    QString error;
    if (!writeIndex(clips, &error)) {
        // After the move the file exists just at the destination, so removing it leaves no file
        // behind that the index does not list.
        QFile::remove(destination);
        throw SystemError(error);
    }
    set(m_clips, std::move(clips));
    setSelectedID(clip.id);
}

// --- The tour ---

QCoro::Task<> Library::prepareTour()
{
    if (m_site != kLocalSite || !m_clips.empty() || !m_canWrite)
        co_return;
    // An index on disk means the library has been used before, so a user who emptied it does not
    // get the tour again.
    if (QFileInfo::exists(m_base + QStringLiteral("/library.json")))
        co_return;
    const std::optional<QString> tour = tourMovie();
    if (!tour)
        co_return;
    const QString copy = m_files + QLatin1Char('/') + freshName(QStringLiteral("mp4"));
    copyNew(*tour, copy);
    add(copy, BundledTour::kTitle, false);
    // add() has just selected the new clip, so this fetches it. The copy stays usable across the
    // awaits below, while m_clips may change.
    const std::optional<Clip> clip = selected();
    if (!clip)
        co_return;

    // Taken before the first await and tested after the next two, before members are used again.
    const CancelToken alive = m_alive.token();
    const std::shared_ptr<SharingClient> client = co_await api(kLocalSite);
    if (alive.cancelled())
        co_return;
    // Named, not a temporary of the awaited call (GCC 12 destroys that twice).
    const SharingClient::Progress ignored = [](double) {};
    const Share link = co_await client->upload(copy, clip->title, ignored, alive);
    if (alive.cancelled())
        co_return;
    // A removal or a share by hand made meanwhile wins; the surplus link goes.
    const std::optional<size_t> at = indexOf(clip->id);
    if (at && !m_clips[*at].link) {
        mutate([&] { m_clips[*at].link = link; });
        persist();
        co_return;
    }
    co_await client->revoke(link, alive);
}

// --- Removal ---

void Library::remove(const Clip& clip, bool alsoFile)
{
    if (m_busy || !visible(clip) || !hasClip(clip))
        return;
    // Set before removal() starts, because the coroutine runs at once up to its first suspension
    // and a second removal must find the library busy.
    setBusy(clip.id);
    removal(clip, alsoFile);
}

// The clip is taken by value because the coroutine can outlive the caller's reference.
QCoro::Task<> Library::removal(Clip clip, bool alsoFile)
{
    const CancelToken alive = m_alive.token();
    if (clip.link) {
        std::exception_ptr failure;
        try {
            const std::shared_ptr<SharingClient> client = co_await api(clip.link->site);
            if (alive.cancelled())
                co_return;
            co_await client->revoke(*clip.link, alive);
        } catch (...) {
            // Kept for later, because reporting it touches members and the token has to be tested
            // first.
            failure = std::current_exception();
        }
        if (alive.cancelled())
            co_return;
        // A link that could not be revoked stops the removal here: clip, link and file all stay.
        if (failure) {
            setIssue(describe(failure));
            setBusy(std::nullopt);
            startNext();
            co_return;
        }
    }

    if (const std::optional<size_t> at = indexOf(clip.id)) {
        // The link is already dead, so this is saved before the file is touched. If the Trash then
        // fails, the clip stays in the list without a link.
        mutate([&] { m_clips[*at].link.reset(); });
        setFailure(clip.id, std::nullopt);
        persist();
        QString toast = QStringLiteral("Link revoked");
        bool done = true;
        if (alsoFile) {
            const QString path = fileOf(clip);
            QString error;
            // exists() follows links and is false for a dangling one, hence the second test. When
            // nothing is there, the error stays empty and the entry is still dropped.
            if (QFileInfo::exists(path) || QFileInfo(path).isSymLink()) {
                if (!m_trash)
                    error = QStringLiteral("The Trash is not available.");
                else if (!m_trash->moveToTrash(path, &error) && error.isEmpty())
                    error = QStringLiteral("“%1” couldn’t be moved to the Trash.").arg(clip.filename);
            }
            if (!error.isEmpty()) {
                setIssue(error);
                done = false;
            } else {
                std::vector<Clip> clips = m_clips;
                // No co_await lies between the lookup and this erase, so the index still fits.
                clips.erase(clips.begin() + qsizetype(*at));
                set(m_clips, std::move(clips));
                selectFirstVisible();
                persist();
                toast = QStringLiteral("Moved to Trash");
            }
        }
        if (done)
            show(toast);
    }
    setBusy(std::nullopt);
    startNext();
}

} // namespace molvik
