#pragma once

#include "library/Clip.h"

#include <QSet>
#include <QString>
#include <QStringList>

namespace molvik {

// Brings a tour clip left by an earlier version up to date: when the clip is
// still an untouched copy of a tour movie, its movie (and the local player's
// copy of it) is overwritten with the current tour movie.
struct BundledTour {
    static inline const QString kTitle = QStringLiteral("Molvik · Computer tour");
    // What earlier versions called their tour clip; compared exactly.
    static inline const QStringList kPreviousTitles{QStringLiteral("Trelvack · Mac tour"),
                                                   QStringLiteral("Vennaro · Mac tour")};
    static constexpr qint64 kMaxMovie = 4000000;

    // SHA-256 digests, lower-case hex, of the tour movies earlier versions
    // carried. None of them is shipped with this one, so only a movie that
    // already equals the current tour qualifies.
    static const QSet<QString>& previousMovies();

    // True when the clip's files now hold the tour movie; false, with
    // nothing written, when the clip is not an untouched tour clip. Throws
    // SystemError when a file cannot be read or written, ReplyFormatError
    // for a player record that is not JSON. Changes no field of the clip.
    static bool refresh(const Clip& clip, const QString& base, const QString& source,
                        const QSet<QString>& previous = previousMovies());
};

} // namespace molvik
