#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QLocale>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <atomic>
#include <memory>
#include <optional>

namespace molvik {

namespace text {
class Containment;
}

struct MeetingNote;

// Folded copies of the texts a note is searched by, made on its first search
// and made again once one of those texts changes. A copy of a note starts
// with the same copies; two caches always compare equal.
class MeetingNoteSearch {
public:
    struct Folded;

    MeetingNoteSearch() = default;
    MeetingNoteSearch(const MeetingNoteSearch& other) : m_folded(other.m_folded.load()) {}
    MeetingNoteSearch& operator=(const MeetingNoteSearch& other)
    {
        m_folded.store(other.m_folded.load());
        return *this;
    }
    bool operator==(const MeetingNoteSearch&) const { return true; }

    std::shared_ptr<const Folded> of(const MeetingNote& note, const QLocale& locale) const;

private:
    mutable std::atomic<std::shared_ptr<const Folded>> m_folded;
};

// A saved meeting: its title and creation time, the transcript as timed
// lines, the topics drawn from it and the extension of its recording. A
// plain value; it is stored as one JSON file named by its id.
struct MeetingNote {
    struct Line {
        // Seconds from the beginning of the recording; neither sorted nor
        // bounded, so every display goes through clock().
        double start = 0;
        QString text = {};
        bool operator==(const Line&) const = default;
    };
    struct Topic {
        double start = 0;
        QString title = {};
        QString summary = {};
        QStringList actions = {};
        // Written by the on-device model rather than the local extraction.
        bool generated = false;
        bool operator==(const Topic&) const = default;
    };

    QUuid id = QUuid::createUuid();
    // Set by whoever makes the note, from its clock.
    QDateTime created = {};
    QString title = {};
    QList<Line> transcript = {};
    QList<Topic> topics = {};
    // "m4a" or "mov"; none for a pasted transcript.
    std::optional<QString> recordingExtension = {};
    MeetingNoteSearch search = {};

    bool operator==(const MeetingNote&) const = default;

    // Whether the query is in the title, a topic's title or summary, an
    // action item or a transcript line, by the locale's standard containment
    // test; an empty query is in every note.
    bool matches(const QString& query) const;
    bool matches(const text::Containment& query) const;
    // Whether transcript line index contains the query.
    bool lineContains(qsizetype index, const text::Containment& query) const;
    // The indexes of the transcript lines holding the query without its outer
    // white space; every line when nothing is left of it.
    QList<qsizetype> linesContaining(const QString& query) const;

    // Every action item of the topics in order, once per spelling that
    // differs in more than letter case (the first spelling wins).
    QStringList actions() const;
    // The note as plain text for sharing.
    QString exportText(const QLocale& locale = QLocale()) const;
    // The time label of the notes tool: 1:15, 0:05, 1:02:05.
    static QString clock(double seconds);

    // The stored form. toJson throws std::invalid_argument for a time that
    // JSON cannot hold (not finite, or no creation date): such a note would
    // be written as a file no one can read back.
    QJsonObject toJson() const;
    QByteArray encoded() const;
    // Throws json::DecodeError for a missing key, a wrong type or a bad id.
    static MeetingNote fromJson(const QJsonObject& object);
    static MeetingNote decoded(const QByteArray& bytes);
};

} // namespace molvik
