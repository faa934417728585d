/*
 * Finds what interrupted recordings left in a folder and works through it in two phases. survey
 * takes one snapshot, sorting entries by name pattern into unknown movies and leftovers, and
 * finishNow later works from that snapshot alone. There each movie with pictures is rewritten if
 * it is still fragmented, then given its narration from a leftover folder. Leftovers are deleted
 * last, because those folders hold the sound that mixTake needs. finish runs the same work on
 * another thread and turns a cancelled token into the flag that finishNow reads between movies.
 */
#include "capture/CaptureRecovery.h"

#include "capture/AudioFile.h"
#include "capture/MovieWriter.h"
#include "capture/NarrationRecorder.h"
#include "capture/NarrationTake.h"
#include "platform/Files.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFuture>
#include <QLoggingCategory>
#include <QRegularExpression>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoroFuture>

#include <algorithm>
#include <map>
#include <memory>

namespace molvik {

Q_LOGGING_CATEGORY(lcRecovery, "ai.quenvarlin.molvik.capture.recovery", QtInfoMsg)

namespace {

// The names the recorder gives: an upper-case UUID for a movie, hidden
// names of its own for its working files.
const QString kUuid = QStringLiteral("[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}");
const QRegularExpression kMovie(QStringLiteral("^") + kUuid + QStringLiteral("\\.mp4$"));
const QRegularExpression kWorkFolder(QStringLiteral("^\\.(voice|narration)-") + kUuid + QStringLiteral("$"));
const QRegularExpression kPartialPresenter(QStringLiteral("^\\.presenter-") + kUuid + QStringLiteral("\\.mov$"));
// The voice-isolated copy of a take while its movie is narrated; a take kept
// beside its movie is named after the movie ("X.voice.caf") and stays.
const QRegularExpression kIsolatedVoice(QStringLiteral("^") + kUuid + QStringLiteral("\\.caf$"));

// True only when the file opens and holds at least one frame; a MediaError counts as no sound,
// while other exceptions pass through.
bool soundIn(const QString& path)
{
    try {
        return AudioFile::openRead(path).frames() > 0;
    } catch (const MediaError&) {
        return false;
    }
}

} // namespace

CaptureRecovery CaptureRecovery::survey(const QString& captures, const std::function<bool(const QString&)>& known)
{
    CaptureRecovery found;
    found.m_captures = captures;
    std::vector<std::pair<QDateTime, QString>> movies;
    const QFileInfoList entries =
        QDir(captures).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    for (const QFileInfo& entry : entries) {
        // Links go into neither list, so the rewriting and the recursive removal start from real
        // entries only.
        if (entry.isSymLink())
            continue;
        const QString name = entry.fileName();
        // A movie the index knows fails this test, and none of the patterns below fit its name
        // either, so it is left alone.
        if (entry.isFile() && kMovie.match(name).hasMatch() && !known(name))
            movies.emplace_back(entry.lastModified(), entry.filePath());
        else if ((entry.isDir() && kWorkFolder.match(name).hasMatch()) ||
                 (entry.isFile() && !known(name) &&
                  (kPartialPresenter.match(name).hasMatch() || kIsolatedVoice.match(name).hasMatch())))
            found.m_leftovers << entry.filePath();
    }
    // Oldest first; movies with equal times keep the name order of the listing, because the sort
    // is stable.
    std::stable_sort(movies.begin(), movies.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& [modified, path] : movies) {
        found.m_movies << path;
        found.m_takenAt.insert(path, modified);
    }
    return found;
}

// Reports nothing back: whether the mix works or not, finishNow counts the movie as recovered.
void CaptureRecovery::mixTake(const QString& movie, const QString& folder) const
{
    const std::optional<NarrationRecord> record = NarrationRecord::read(folder);
    const QString sound = folder + QLatin1Char('/') + NarrationRecord::kSound;
    if (!record || !soundIn(sound))
        return;
    const QString raw = NarrationTake::rawFor(movie);
    // Stays false, so the stop flag of finishNow does not reach a mix that has begun.
    const std::atomic_bool never{false};
    try {
        const QString notice = NarrationTake::finishNow(movie, sound, record->placed, false, {}, never);
        if (!notice.isEmpty())
            qCInfo(lcRecovery) << "Narration of an interrupted capture:" << notice;
    } catch (const std::exception& e) {
        // As after a narration that could not be mixed: the take stays
        // beside its movie.
        qCWarning(lcRecovery) << "Couldn't mix the narration of an interrupted capture:" << e.what();
        // Moves the sound out of the working folder, which finishNow deletes afterwards.
        renameNoReplace(QFile::encodeName(sound).constData(), QFile::encodeName(raw).constData());
    } catch (...) {
        renameNoReplace(QFile::encodeName(sound).constData(), QFile::encodeName(raw).constData());
    }
}

QStringList CaptureRecovery::finishNow(const std::atomic_bool& stop) const
{
    // The takes by the name they were to have beside their movie.
    std::map<QString, QString> takes;
    for (const QString& leftover : m_leftovers) {
        if (!QFileInfo(leftover).isDir())
            continue;
        // emplace keeps the first folder, in name order, when two records name the same take.
        if (const std::optional<NarrationRecord> record = NarrationRecord::read(leftover))
            takes.emplace(record->take, leftover);
    }

    QStringList recovered;
    for (const QString& movie : m_movies) {
        if (stop.load())
            break;
        if (!movieHasPictures(movie))
            continue;
        try {
            // A movie that is already an ordinary MP4 is not copied again.
            if (stillFragmented(movie))
                rewriteIndexFirst(movie, Tail::mayBeCut);
        } catch (const std::exception& e) {
            // It plays as it is, if less well.
            qCWarning(lcRecovery) << "Couldn't finish an interrupted capture:" << e.what();
        }
        const auto take = takes.find(QFileInfo(NarrationTake::rawFor(movie)).fileName());
        if (take != takes.end())
            mixTake(movie, take->second);
        recovered << movie;
    }
    // A stop keeps all leftovers, since they may hold takes of movies not reached yet.
    if (stop.load())
        return recovered;

    for (const QString& leftover : m_leftovers) {
        if (QFileInfo(leftover).isDir())
            QDir(leftover).removeRecursively();
        else
            QFile::remove(leftover);
    }
    return recovered;
}

QCoro::Task<QStringList> CaptureRecovery::finish(CancelToken token) const
{
    // Shared by the token's callback and the worker, so it lives as long as either needs it. It
    // starts with the token's present state, so a token cancelled earlier stops the work before
    // the first movie.
    auto stop = std::make_shared<std::atomic_bool>(token.cancelled());
    const int watch = token.onCancel([stop] { *stop = true; });
    // Copied before the first suspension, so the worker does not depend on this object staying
    // alive.
    const CaptureRecovery work = *this;
    QFuture<QStringList> running = QtConcurrent::run([work, stop] { return work.finishNow(*stop); });
    const QStringList recovered = co_await running;
    token.forget(watch);
    co_return recovered;
}

} // namespace molvik
