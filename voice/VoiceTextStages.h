#pragma once

#include "voice/VoiceText.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>

#include <memory>
#include <optional>
#include <utility>

// The stages of the cleanup pipeline, each a pure function; finish() runs
// them in its fixed order.
namespace molvik::VoiceText {

struct Lexicon;

// The vocabulary as substitution reads it, term key to written form: the
// built-in names (English only), the user's terms and spellings, and the
// snippets, built once per vocabulary; the context words of one call are
// laid over it.
class WordTable {
public:
    WordTable();
    ~WordTable();
    WordTable(const WordTable&);
    WordTable& operator=(const WordTable&);

    // What substitution writes for a term key, a snippet before any other
    // entry; null when none.
    const QString* replacement(const QString& key) const;
    bool isSnippetKey(const QString& key) const;
    // The most tokens of a phrase whose first word has this key; 0 for none.
    int longestFrom(const QString& key) const;
    // Whether word is one of the written forms (snippets aside), whose
    // first letters stay as written.
    bool protects(const QString& word) const;
    // The text of the snippet whose trigger, trimmed and lowercased, is
    // needle; null when none.
    const QString* snippetFor(const QString& needle) const;

private:
    friend WordTable wordTable(bool english, const QString& context, const VoiceProfile& vocabulary);
    const QString* written(const QString& key) const;

    std::shared_ptr<const Lexicon> m_lexicon;
    QHash<QString, QString> m_context;
    QHash<QString, int> m_contextLongest;
    QHash<QString, int> m_writtenDelta;
};

// Fillers removed, spoken line breaks made newlines; trimmed.
QString withoutFillers(const QString& text);
// Words the speaker took back removed; trimmed, or unchanged without a cue.
QString backtrack(const QString& text);

// The line as a numbered list, or nothing when it is no spoken list.
std::optional<QString> numberedList(const QString& line, const WordTable& table);
// Contractions made ("casual") or expanded ("formal").
QString contracted(const QString& line, const QString& tone);
QString capitalized(const QString& text, const WordTable& table);
QString punctuate(const QString& line, const QString& tone, const WordTable& table);
// The pronoun "I" and its contractions in capitals wherever the recogniser
// wrote them small.
QString pronounCapitalized(const QString& text);
// Every sentence after the first within the line opened with a capital.
QString sentencesCapitalized(const QString& line, const WordTable& table);

// A spoken identifier or shell command rendered, or nothing.
std::optional<QString> developerCommand(const QString& text, const QString& tone);
bool looksLikeSource(const QString& text);

// The snippet that the whole utterance triggers, or nothing.
std::optional<QString> shortcut(const QString& text, const WordTable& table);
// Up to 40 capitalised words near the end of the context.
QStringList contextWords(const QString& context);
WordTable wordTable(bool english, const QString& context, const VoiceProfile& vocabulary);
struct Substitution {
    QString text;
    bool hasSnippet = false;
};
Substitution substitute(const QString& text, const WordTable& table);
// Spoken file names replaced by "@" and the path.
QString taggedFiles(const QString& text, const QStringList& files);

// Levenshtein distance in characters.
int editDistance(const QString& a, const QString& b);

// The built-in spoken forms and what they write.
const QList<std::pair<QString, QString>>& aliases();

// The transcript's tokens: backtick spans, URL-like runs and words.
QList<TextRange> tokens(const QString& text);

} // namespace molvik::VoiceText
