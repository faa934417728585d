#pragma once

#include "platform/Cancel.h"

#include <QCoroTask>
#include <QDateTime>
#include <QHash>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>

namespace molvik {

// What a start finds in the Captures folder of recordings a crash cut short,
// and the work that makes them clips again. Each movie of the recorder's
// naming that the library's index does not know is listed; one that is still
// fragmented is first rewritten as an ordinary MP4 with its index first
// (every whole fragment kept), and its narration is mixed in when the take's
// working folder still holds a whole take. The recorder's working files left
// over (narration folders, voice-isolated copies, partial presenter movies,
// which an interrupted take never keeps) go.
class CaptureRecovery {
public:
    // Looks once, on the main thread, before anything new is recorded, so a
    // recording started meanwhile is never taken for a leftover. known:
    // whether the index names a file of the folder.
    static CaptureRecovery survey(const QString& captures, const std::function<bool(const QString& name)>& known);

    bool empty() const { return m_movies.isEmpty() && m_leftovers.isEmpty(); }
    // The unknown movies found, by path.
    const QStringList& movies() const { return m_movies; }
    // When a movie found was last written by its take, as the survey saw it
    // (a rewrite changes the file's own time): the clip's time.
    QDateTime takenAt(const QString& movie) const { return m_takenAt.value(movie); }

    // Blocking, on a worker thread: the movies that play, ready to be listed,
    // oldest first. A movie that does not play is left as it is.
    QStringList finishNow(const std::atomic_bool& stop) const;
    // The same on a worker thread; a cancelled token stops between movies.
    QCoro::Task<QStringList> finish(CancelToken token = {}) const;

private:
    void mixTake(const QString& movie, const QString& folder) const;

    QString m_captures;
    QStringList m_movies;
    QHash<QString, QDateTime> m_takenAt;
    // Hidden working folders and files of the recorder.
    QStringList m_leftovers;
};

} // namespace molvik
