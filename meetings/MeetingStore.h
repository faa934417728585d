#pragma once

#include "meetings/MeetingNote.h"

#include <QList>
#include <QString>

#include <optional>

namespace molvik {

// The meetings folder: each note as "<ID>.json" (upper-case id) beside its
// recording "<ID>.m4a" or "<ID>.mov"; other files are left alone. No state
// and no cache: every call goes to the disk. Failures of the file system are
// thrown as MeetingFileError in its own words.
class MeetingStore {
public:
    // A note file larger than this is not a note.
    static constexpr qint64 kMaxNoteBytes = 64LL * 1024 * 1024;

    struct Loaded {
        QList<MeetingNote> notes; // newest first
        int unreadable = 0;
    };

    explicit MeetingStore(QString directory) : m_directory(std::move(directory)) {}
    const QString& directory() const { return m_directory; }

    // Creates the folder (0700 for each folder made now; one already there
    // keeps its mode) and marks it as excluded from backups, every time.
    void prepare() const;
    // Every readable note, newest first, and how many note files were not
    // usable (damaged, foreign, or named other than by their own id).
    Loaded load() const;
    // Writes the note whole or not at all, 0600, replacing its earlier file.
    void save(const MeetingNote& note) const;
    // The note's recording, by name only (the disk is not asked).
    std::optional<QString> recording(const MeetingNote& note) const;
    // Removes the recording, then the note file. A note file that is gone
    // already is not an error: only its recording was left to remove.
    void remove(const MeetingNote& note) const;

    QString notePath(const MeetingNote& note) const;

private:
    QString m_directory;
};

} // namespace molvik
