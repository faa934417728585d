#pragma once

#include "voice/TextPattern.h"
#include "voice/VoiceProfile.h"

#include <QList>
#include <QString>
#include <QStringList>

// The rules that turn what a recogniser heard into the text that is typed:
// style by receiving app, fillers, taken-back words, spoken lists and line
// breaks, contractions, capitals and end punctuation, developer dictation,
// the user's vocabulary with built-in names, and workspace file mentions.
// Pure functions, safe on any thread.
namespace molvik::VoiceText {

struct Options {
    QString locale = {};  // dictation locale identifier; only its language counts
    QString style = {};   // "standard", "casual", "formal", "code", "literal" or automatic
    QString app = {};     // name of the receiving app, empty when none
    QString context = {}; // text near the insertion point, or empty
    VoiceProfile vocabulary = {};
    QStringList files = {}; // workspace paths offered as mentions, or empty
    bool cleanup = true;
};

// The text to insert; empty when nothing is left to insert.
QString finish(const QString& text, const Options& options);
// The effective style for a style setting and the receiving app's name.
QString resolve(const QString& style, const QString& app);
// Every match of pattern in text; none when the pattern does not compile.
QList<TextRange> ranges(const QString& text, const QString& pattern);

// At most one spelling (heard form to written form) learnt from the user's
// edit of inserted text.
PhraseMap learn(const QString& inserted, const QString& edited);
// At most 100 phrases for the live recogniser to expect.
QStringList hints(const VoiceProfile& vocabulary, const QString& context, const QStringList& files);

// The built-in names and terms, in the order the words tab shows them.
const QStringList& glossary();

} // namespace molvik::VoiceText
