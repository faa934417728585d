/*
 * Runs one narration take next to a screen movie and then works it into that movie. The first half
 * drives the recorder: it is attached and started, then stopped or discarded, and the result or
 * the error is handed back. The second half does its work on another thread: the raw voice is
 * isolated if asked, mixed with the movie into a new file, and that file takes over the movie's
 * name. The raw take is deleted after the swap, so a failure or cancellation before then leaves it
 * in place.
 */
#include "capture/NarrationTake.h"

#include "capture/CaptureProblem.h"
#include "capture/NarrationMux.h"
#include "capture/VoiceIsolation.h"
#include "platform/Files.h"

#include <QFile>
#include <QFileInfo>
#include <QFuture>
#include <QUuid>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoroFuture>

#include <cerrno>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace molvik {
namespace {

QByteArray native(const QString& path)
{
    return QFile::encodeName(path);
}

struct Identity {
    dev_t device = 0;
    ino_t inode = 0;
    bool operator==(const Identity&) const = default;
};

Identity identityOf(const QString& path)
{
    struct stat info;
    if (::lstat(native(path).constData(), &info) != 0)
        throw std::system_error(errno, std::generic_category(), "Couldn’t find the recording");
    return {info.st_dev, info.st_ino};
}

// Puts the mixed movie where the recorded one is. Nothing is ever replaced:
// the recording steps aside under a hidden name first, and only when it is
// still the file that was mixed does the mix move in; on any failure the
// recording goes back.
void replaceRecording(const QString& movie, const QString& mixed, const QString& aside, const Identity& recorded)
{
    if (renameNoReplace(native(movie).constData(), native(aside).constData()) != 0)
        throw std::system_error(errno, std::generic_category(), "Couldn’t move the recording aside");
    const auto restore = [&] { renameNoReplace(native(aside).constData(), native(movie).constData()); };
    try {
        // The identity is compared after the move, so the file cannot be exchanged under the
        // movie's name between the check and the move. Device and inode stay the same through a
        // rename.
        if (!(identityOf(aside) == recorded))
            throw std::system_error(EEXIST, std::generic_category(), "The recording changed while narration was added");
    } catch (...) {
        restore();
        throw;
    }
    if (renameNoReplace(native(mixed).constData(), native(movie).constData()) != 0) {
        // Saved first because the rename in restore may overwrite errno.
        const int error = errno;
        restore();
        throw std::system_error(error, std::generic_category(), "Couldn’t put the narrated recording in place");
    }
    ::unlink(native(aside).constData());
}

} // namespace

NarrationTake::NarrationTake(const QString& movie, AudioInput& input, Clock& clock)
    : recorder(rawFor(movie), input, clock), m_raw(rawFor(movie))
{
}

QString NarrationTake::rawFor(const QString& movie)
{
    const QFileInfo info(movie);
    const QString name = info.fileName();
    // "clip.mp4" gives "clip.voice.caf". In ".clip" the dot is at 0, so the whole name is kept and
    // the result is ".clip.voice.caf".
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    const QString base = dot > 0 ? name.left(dot) : name;
    return info.path() + QLatin1Char('/') + base + QStringLiteral(".voice.caf");
}

QCoro::Task<> NarrationTake::start()
{
    recorder.attach();
    co_await recorder.startLater();
}

std::optional<NarrationTake::Outcome> NarrationTake::end(bool keep)
{
    if (!keep) {
        recorder.cancel();
        return std::nullopt;
    }
    Outcome outcome;
    try {
        outcome.result = recorder.stop();
    } catch (...) {
        outcome.error = std::current_exception();
    }
    return outcome;
}

QString NarrationTake::finishNow(const QString& movie, const QString& raw, const NarrationResult& take, bool isolate,
                                 const VoiceEffectFactory& effect, const std::atomic_bool& stop)
{
    // The working files share the movie's folder because a rename cannot cross file systems.
    const QString folder = QFileInfo(movie).absolutePath();
    const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    const QString voice = folder + QLatin1Char('/') + id + QStringLiteral(".caf");
    const QString output = folder + QLatin1Char('/') + id + QStringLiteral(".mp4");
    // Cleans up on every way out, exceptions included. After a successful swap the output has
    // already been moved, so its old name finds nothing to remove.
    struct Leftovers {
        QString voice;
        QString output;
        ~Leftovers()
        {
            QFile::remove(voice);
            QFile::remove(output);
        }
    } leftovers{voice, output};

    const Identity recorded = identityOf(movie);
    QString source = raw;
    QStringList notices;
    if (!take.notice.isEmpty())
        notices << take.notice;
    if (isolate) {
        try {
            VoiceIsolation::process(raw, voice, effect, stop);
            // Set once process has returned, so a failed isolation falls back to the raw take and
            // adds a notice. Either file is merged at the same offset, so the isolated one has to
            // begin at the same moment as the raw one.
            source = voice;
        } catch (const CaptureCancelled&) {
            throw;
        } catch (...) {
            notices << kIsolationUnavailable;
        }
    }
    NarrationMux::merge(movie, source, take.offset, output, stop);
    // The last point at which a cancellation counts; from here on the swap runs to its end.
    if (stop.load())
        throw CaptureCancelled();
    replaceRecording(movie, output, folder + QStringLiteral("/.") + id + QStringLiteral(".mp4"), recorded);
    QFile::remove(raw);
    return notices.join(QLatin1Char(' '));
}

// The parameters are taken by value because the coroutine outlives the call that started it, and
// the worker gets its own copies in turn.
QCoro::Task<QString> NarrationTake::finish(QString movie, QString raw, NarrationResult take, bool isolate,
                                           VoiceEffectFactory effect, CancelToken token)
{
    auto stop = std::make_shared<std::atomic_bool>(token.cancelled());
    const int watch = token.onCancel([stop] { *stop = true; });
    struct Outcome {
        QString notice;
        std::exception_ptr error;
    };
    QFuture<Outcome> work = QtConcurrent::run([movie, raw, take, isolate, effect, stop] {
        Outcome outcome;
        try {
            outcome.notice = finishNow(movie, raw, take, isolate, effect, *stop);
        } catch (...) {
            // The exception travels back as a value, so the cancel watch is removed before it is
            // rethrown to the awaiting caller.
            outcome.error = std::current_exception();
        }
        return outcome;
    });
    const Outcome outcome = co_await work;
    token.forget(watch);
    if (outcome.error)
        std::rethrow_exception(outcome.error);
    co_return outcome.notice;
}

} // namespace molvik
