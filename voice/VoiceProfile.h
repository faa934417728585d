#pragma once

#include <QMap>
#include <QString>
#include <QStringList>

namespace molvik {

// Phrase to phrase: heard text to written text, or a spoken trigger to the
// text it inserts.
using PhraseMap = QMap<QString, QString>;

// The user's vocabulary, as dictation and the cleanup rules read it.
struct VoiceProfile {
    QStringList terms;     // names and technical terms
    PhraseMap corrections; // heard text to written text
    PhraseMap snippets;    // spoken trigger to saved text

    bool operator==(const VoiceProfile&) const = default;
};

} // namespace molvik
