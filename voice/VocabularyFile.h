#pragma once

#include "voice/VoiceProfile.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>
#include <stdexcept>
#include <variant>

namespace molvik {

class VoicePreferences;

// A step of the vocabulary file that failed with a sentence for the user
// (the file system's or the decoder's description).
class VocabularyFileError : public std::runtime_error {
public:
    explicit VocabularyFileError(const QString& message)
        : std::runtime_error(message.toStdString()), m_message(message)
    {
    }
    const QString& message() const { return m_message; }

private:
    QString m_message;
};

// The vocabulary as a JSON file: written for another computer or account,
// read back and merged so that no phrase already here changes.
class VocabularyFile {
public:
    // The same bound the encoded profile has.
    static constexpr qint64 kMaxBytes = VoiceProfile::kMaxEncodedBytes;
    static inline const QString kProposedName = QStringLiteral("Molvik Vocabulary");
    static inline const QString kExported = QStringLiteral("Vocabulary exported.");
    static inline const QString kImported = QStringLiteral("Imported. Existing phrases were kept.");

    // The file's bytes: the validated profile, compact. Throws VoiceProfileIssue.
    static QByteArray encode(const VoiceProfile& profile);
    // A profile from a file's bytes, validated. Throws VoiceProfileIssue
    // invalid for an empty or too large file or a broken limit, and
    // VocabularyFileError for what does not decode.
    static VoiceProfile decode(const QByteArray& bytes);
    // Reads and decodes the file at path: a regular file of at most
    // kMaxBytes, read up to one byte past that.
    static VoiceProfile read(const QString& path);
    // Writes the validated profile to path, replacing it whole or not at all.
    static void write(const QString& path, const VoiceProfile& profile);

    // The current vocabulary with what the imported one adds: terms joined
    // and sorted, a spelling or snippet only where its phrase is new.
    // Validated: throws VoiceProfileIssue invalid past a limit.
    static VoiceProfile merged(const VoiceProfile& current, const VoiceProfile& imported);
    // Triggers of the snippets the merge would add whose text breaks lines,
    // sorted; text typed into a terminal runs what follows a line break.
    static QStringList multiLineAdditions(const VoiceProfile& current, const VoiceProfile& imported);
    static bool breaksLines(const QString& text);

    // The sentence for a failure of any step above.
    static QString describe(const std::exception& error);
};

// Exports and imports the vocabulary of the preferences, each for the
// account subject it was started for: when the preferences belong to
// another account (or none) by the time the file is chosen, nothing is
// read, written or stored.
class VocabularyTransfer {
public:
    explicit VocabularyTransfer(VoicePreferences& preferences) : m_prefs(preferences) {}

    // The message line after writing the current vocabulary to path.
    QString exportTo(const QString& path, const std::optional<QString>& destination) const;

    // A file read and checked, waiting to be merged.
    struct Review {
        VoiceProfile imported;
        // Snippets to show the user before they are added.
        QStringList multiLine;
    };
    // Reads and checks the file; a sentence on failure.
    std::variant<Review, QString> prepare(const QString& path, const std::optional<QString>& destination) const;
    // Merges a prepared file into the vocabulary as it is now (a sync may
    // have changed it during the review); a snippet that breaks lines is
    // added only when the review listed it. The message line.
    QString commit(const Review& review, const std::optional<QString>& destination) const;

private:
    void checkDestination(const std::optional<QString>& destination) const;
    VoicePreferences& m_prefs;
};

} // namespace molvik
