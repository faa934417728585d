#pragma once

#include "voice/VoiceText.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>

#include <optional>
#include <utility>

// The stages of the cleanup pipeline, each a pure function; finish() runs
// them in its fixed order.
namespace molvik::VoiceText {

// Term key to written form.
using WordTable = QHash<QString, QString>;

// Fillers removed, spoken line breaks made newlines; trimmed.
QString withoutFillers(const QString& text);
// Words the speaker took back removed; trimmed, or unchanged without a cue.
QString backtrack(const QString& text);

// The line as a numbered list, or nothing when it is no spoken list.
std::optional<QString> numberedList(const QString& line, const QSet<QString>& protectedWords);
// Contractions made ("casual") or expanded ("formal").
QString contracted(const QString& line, const QString& tone);
QString capitalized(const QString& text, const QSet<QString>& protectedWords);
QString punctuate(const QString& line, const QString& tone, const QSet<QString>& protectedWords);

// A spoken identifier or shell command rendered, or nothing.
std::optional<QString> developerCommand(const QString& text, const QString& tone);
bool looksLikeSource(const QString& text);

// The snippet that the whole utterance triggers, or nothing.
std::optional<QString> shortcut(const QString& text, const PhraseMap& snippets);
// Up to 40 capitalised words near the end of the context.
QStringList contextWords(const QString& context);
WordTable wordTable(bool english, const QString& context, const QStringList& terms, const PhraseMap& corrections);
struct Substitution {
    QString text;
    bool hasSnippet = false;
};
Substitution substitute(const QString& text, const WordTable& table, const PhraseMap& snippets);
// Spoken file names replaced by "@" and the path.
QString taggedFiles(const QString& text, const QStringList& files);

// Levenshtein distance in characters.
int editDistance(const QString& a, const QString& b);

// The built-in spoken forms and what they write.
const QList<std::pair<QString, QString>>& aliases();

// The transcript's tokens: backtick spans, URL-like runs and words.
QList<TextRange> tokens(const QString& text);

} // namespace molvik::VoiceText
