// The user's vocabulary, the built-in names, snippets and file mentions.
#include "voice/UnicodeText.h"
#include "voice/VoiceTextStages.h"

#include <QSet>

#include <algorithm>

namespace molvik::VoiceText {

namespace {

// A token's or a phrase's file key: lowercased, only letters, numbers,
// periods and slashes, compared in composed form.
QString fileKey(QStringView text)
{
    // Composing first makes a path stored with separate accent marks give the same key as dictated
    // text with precomposed letters.
    const QString lower = text::lowercased(text::composed(text));
    QString key;
    key.reserve(lower.size());
    for (qsizetype i = 0; i < lower.size();) {
        const char32_t c = text::firstCodePoint(QStringView(lower).sliced(i));
        const qsizetype width = c > 0xFFFF ? 2 : 1;
        // Spaces, hyphens and underscores drop out, so "voice-text.cpp" and "voice text.cpp" both
        // become "voicetext.cpp". taggedFiles() relies on this when it joins spoken words without
        // a separator.
        if (c == U'.' || c == U'/' || text::isLetterOrNumber(c))
            key += QStringView(lower).sliced(i, width);
        i += width;
    }
    return key;
}

// "GitHub" also answers to "git hub", "iPhone" to "i phone".
QString spacedAtCapitals(const QString& s)
{
    QString out;
    out.reserve(s.size() + 4);
    for (qsizetype i = 0; i < s.size(); ++i) {
        out += s[i];
        const char16_t c = s[i].unicode();
        // Only an ASCII small letter followed by an ASCII capital gets a space: "GraphQL" becomes
        // "Graph QL", and "NASA" stays whole. The case is kept here; callers pass the result
        // through termKey.
        if (c >= u'a' && c <= u'z' && i + 1 < s.size() && s[i + 1].unicode() >= u'A' && s[i + 1].unicode() <= u'Z') {
            out += u' ';
            out += s[++i];
        }
    }
    return out;
}

} // namespace

const QList<std::pair<QString, QString>>& aliases()
{
    // The spoken side must already be in the form termKey gives, because Lexicon stores it as it
    // stands while substitute() looks up folded keys. A row in any other form would not be found.
    static const QList<std::pair<QString, QString>> table{
        {u"cloud flare"_qs, u"Cloudflare"_qs},
        {u"super base"_qs, u"Supabase"_qs},
        {u"supa base"_qs, u"Supabase"_qs},
        {u"ver cell"_qs, u"Vercel"_qs},
        {u"mol vik"_qs, u"Molvik"_qs},
        {u"quen var lin"_qs, u"Quenvarlin"_qs},
        {u"git hub"_qs, u"GitHub"_qs},
        {u"git lab"_qs, u"GitLab"_qs},
        {u"type script"_qs, u"TypeScript"_qs},
        {u"java script"_qs, u"JavaScript"_qs},
        {u"next dot js"_qs, u"Next.js"_qs},
        {u"node dot js"_qs, u"Node.js"_qs},
        {u"node js"_qs, u"Node.js"_qs},
        {u"next js"_qs, u"Next.js"_qs},
        {u"swift ui"_qs, u"SwiftUI"_qs},
        {u"x code"_qs, u"Xcode"_qs},
        {u"open ai"_qs, u"OpenAI"_qs},
        {u"chat gpt"_qs, u"ChatGPT"_qs},
        {u"graph q l"_qs, u"GraphQL"_qs},
        {u"post gre sql"_qs, u"PostgreSQL"_qs},
        {u"post gres"_qs, u"Postgres"_qs},
        {u"vs code"_qs, u"VS Code"_qs},
        {u"a p i"_qs, u"API"_qs},
        {u"s d k"_qs, u"SDK"_qs},
        {u"c l i"_qs, u"CLI"_qs},
        {u"u r l"_qs, u"URL"_qs},
        {u"h t m l"_qs, u"HTML"_qs},
        {u"c s s"_qs, u"CSS"_qs},
        {u"s q l"_qs, u"SQL"_qs},
        {u"a w s"_qs, u"AWS"_qs},
    };
    return table;
}

// Each name is entered under its own term key alone, without the spacedAtCapitals() form that user
// terms get. A name that is also heard as separate words therefore needs a row in aliases() too.
const QStringList& glossary()
{
    static const QStringList words{
        u"Molvik"_qs,  u"Quenvarlin"_qs, u"Cloudflare"_qs,    u"Supabase"_qs, u"Vercel"_qs,       u"GitHub"_qs,
        u"GitLab"_qs,  u"TypeScript"_qs, u"JavaScript"_qs,    u"SwiftUI"_qs,  u"SwiftData"_qs,    u"Xcode"_qs,
        u"OpenAI"_qs,  u"ChatGPT"_qs,    u"PostgreSQL"_qs,    u"Next.js"_qs,  u"Node.js"_qs,      u"React Native"_qs,
        u"GraphQL"_qs, u"Docker"_qs,     u"Kubernetes"_qs,    u"Firebase"_qs, u"Tailwind CSS"_qs, u"WebSocket"_qs,
        u"WebRTC"_qs,  u"SQLite"_qs,     u"FastAPI"_qs,       u"OAuth"_qs,    u"JSON"_qs,         u"CSS"_qs,
        u"HTML"_qs,    u"API"_qs,        u"AWS"_qs,           u"CLI"_qs,      u"SDK"_qs,          u"SQL"_qs,
        u"URL"_qs,     u"HTTP"_qs,       u"HTTPS"_qs,         u"macOS"_qs,    u"iOS"_qs,          u"iPadOS"_qs,
        u"iPhone"_qs,  u"iPad"_qs,       u"MacBook"_qs,       u"Java"_qs,     u"Python"_qs,       u"VS Code"_qs,
        u"npm"_qs,     u"pnpm"_qs,       u"Ruby on Rails"_qs, u"Redis"_qs,    u"MongoDB"_qs,      u"Django"_qs,
        u"Vue.js"_qs,  u"Figma"_qs,
    };
    return words;
}

// The tokens are the matches of
//   \x60[^\x60]*\x60|[^\s,!?;:]+://[^\s]+|[\p{L}\p{M}\p{N}_./@+#'’-]*[\p{L}\p{M}\p{N}_+#]
// found by this scan, which reads each run of characters once where the
// pattern would try every position of a long run again (a line of dots).
QList<TextRange> tokens(const QString& text)
{
    const qsizetype n = text.size();
    const auto codePointAt = [&](qsizetype i) {
        return text::firstCodePoint(QStringView(text).sliced(i));
    };
    const auto width = [](char32_t c) {
        return c > 0xFFFF ? 2 : 1;
    };
    // Inside a word, and able to end one.
    const auto inWord = [](char32_t c) {
        return text::isLetterOrNumber(c) || text::isMark(c) || QStringView(u"_./@+#'’-").contains(QChar(char16_t(c)));
    };
    const auto endsWord = [](char32_t c) {
        return text::isLetterOrNumber(c) || text::isMark(c) || c == U'_' || c == U'+' || c == U'#';
    };
    const auto beforeScheme = [](char32_t c) {
        return !text::isWhitespace(c) && !QStringView(u",!?;:").contains(QChar(char16_t(c)));
    };

    QList<TextRange> out;
    // These four positions carry what earlier scans found. While p is still inside a run already
    // read, its end is reused instead of being searched for again, which keeps the scan linear.
    qsizetype wordEnd = -1, wordLast = -1; // the word run around p, and where its last possible end is
    qsizetype schemeRunEnd = -1;           // the run before a "://" around p
    qsizetype noBacktickAfter = n;         // no closing backtick from here on
    for (qsizetype p = 0; p < n;) {
        // Backticks are tried first, so a quoted span stays one token even with spaces or a URL
        // inside. An empty pair counts as a span too.
        if (text[p] == u'`' && p < noBacktickAfter) {
            const qsizetype close = text.indexOf(u'`', p + 1);
            if (close >= 0) {
                out.append({p, close + 1});
                p = close + 1;
                continue;
            }
            // One failed search proves that no backtick follows p, so later positions skip the
            // search. The unpaired backtick itself is then passed over like any other character
            // outside a word.
            noBacktickAfter = p;
        }
        const char32_t c = codePointAt(p);
        if (beforeScheme(c)) {
            if (p >= schemeRunEnd) {
                schemeRunEnd = p;
                while (schemeRunEnd < n && beforeScheme(codePointAt(schemeRunEnd)))
                    schemeRunEnd += width(codePointAt(schemeRunEnd));
            }
            if (QStringView(text).sliced(schemeRunEnd).startsWith(u"://") && schemeRunEnd + 3 < n &&
                !text::isWhitespace(codePointAt(schemeRunEnd + 3))) {
                qsizetype end = schemeRunEnd + 3;
                while (end < n && !text::isWhitespace(codePointAt(end)))
                    end += width(codePointAt(end));
                out.append({p, end});
                p = end;
                continue;
            }
        }
        if (inWord(c)) {
            if (p >= wordEnd) {
                wordEnd = p;
                wordLast = -1;
                while (wordEnd < n && inWord(codePointAt(wordEnd))) {
                    const char32_t w = codePointAt(wordEnd);
                    wordEnd += width(w);
                    // Remembers the end of the last character that may close a word, so that
                    // trailing periods, slashes, hyphens and apostrophes stay outside: "end..."
                    // yields "end", while "node.js" stays whole.
                    if (endsWord(w))
                        wordLast = wordEnd;
                }
            }
            // In a run with no closing character, such as "....", wordLast stays -1 and p moves on
            // one step at a time without reading the run again. The same happens for the tail left
            // after a token.
            if (wordLast > p) {
                out.append({p, wordLast});
                p = wordLast;
                continue;
            }
        }
        p += width(c);
    }
    return out;
}

// Built whole by its constructor and const from then on, so copies of WordTable and later calls
// can share one instance through the shared pointer.
struct Lexicon {
    struct Entry {
        QString written;
        bool builtIn = false; // an alias or glossary name, which context words replace
    };
    // What the profile and the built-in tables make of one vocabulary.
    bool english = false;
    // A copy of the input, kept so that lexiconFor() can tell whether the vocabulary has changed.
    VoiceProfile vocabulary;

    QHash<QString, Entry> entries;
    // How many keys write each form. A count is needed because several keys may share one form, as
    // "git hub" and the key of "GitHub" do; the form stays protected until the last of them is
    // replaced.
    QHash<QString, int> writtenCounts;
    QHash<QString, QString> snippetTexts; // term key to text
    // Includes triggers with an empty text, which snippetTexts leaves out.
    QSet<QString> snippetKeys;
    QHash<QString, QString> triggers; // trimmed, lowercased trigger to text
    QHash<QString, int> longest;

    Lexicon(bool english, const VoiceProfile& vocabulary);
    void set(const QString& key, const QString& written, bool builtIn);
};

namespace {

// The longest phrase, in tokens (at most 16), that starts with key's first word.
void recordLength(QHash<QString, int>& longest, const QString& key)
{
    // Counts the pieces between spaces, where a run of spaces separates only once. "graph q l" has
    // three, so "graph" is recorded with at least 3.
    int pieces = 0;
    qsizetype firstStart = -1;
    qsizetype firstEnd = -1;
    for (qsizetype i = 0; i < key.size();) {
        if (key[i] == u' ') {
            ++i;
            continue;
        }
        const qsizetype start = i;
        while (i < key.size() && key[i] != u' ')
            ++i;
        if (pieces++ == 0) {
            firstStart = start;
            firstEnd = i;
        }
    }
    // An empty or blank key has no first word and must not leave an entry behind.
    if (pieces == 0)
        return;
    // A one-word key is used directly, which saves cutting out a copy of the same text.
    const bool whole = firstStart == 0 && firstEnd == key.size();
    int& length = longest[whole ? key : key.sliced(firstStart, firstEnd - firstStart)];
    // Keeps the greatest length seen: after "git hub" (2), a one-word key "git" must not shorten
    // the search. The cap of 16 bounds the work substitute() does at each token.
    length = std::max(length, std::min(pieces, 16));
}

// Built afresh only when the vocabulary changes: a dictation reuses the
// one its profile made last time.
std::shared_ptr<const Lexicon> lexiconFor(bool english, const VoiceProfile& vocabulary)
{
    // One slot per thread, so no lock is needed. Tables that still hold the previous lexicon keep
    // it alive after the slot is refilled. Switching between two vocabularies rebuilds it each
    // time.
    thread_local std::shared_ptr<const Lexicon> last;
    if (!last || last->english != english || !(last->vocabulary == vocabulary))
        last = std::make_shared<const Lexicon>(english, vocabulary);
    return last;
}

} // namespace

void Lexicon::set(const QString& key, const QString& value, bool builtIn)
{
    // The last call for a key wins. The old form's count has to go down before the entry is
    // overwritten, since its text is read from that entry.
    auto it = entries.find(key);
    if (it != entries.end()) {
        --writtenCounts[it->written];
        *it = {value, builtIn};
    } else {
        entries.insert(key, {value, builtIn});
    }
    ++writtenCounts[value];
}

Lexicon::Lexicon(bool english, const VoiceProfile& vocabulary) : english(english), vocabulary(vocabulary)
{
    entries.reserve(vocabulary.terms.size() * 2 + vocabulary.corrections.size() + 128);
    // The order of these blocks sets the precedence, because set() overwrites: aliases, then
    // glossary, then the user's terms, then the user's corrections. Moving one changes which
    // spelling wins for a shared key.
    if (english) {
        for (const auto& [spoken, written] : aliases())
            set(spoken, written, true);
        for (const QString& entry : glossary())
            set(text::termKey(entry), entry, true);
    }
    // A term is entered as typed and as split at its capitals, so "FooBar" is also found when
    // spoken as "foo bar". If both give one key, the second call replaces the first and the count
    // stays at one.
    for (const QString& raw : vocabulary.terms) {
        const QString term = text::trimmed(raw);
        if (term.isEmpty())
            continue;
        set(text::termKey(term), term, false);
        set(text::termKey(spacedAtCapitals(term)), term, false);
    }
    // A blank correction is skipped, as it would delete the spoken word. Otherwise the value is
    // stored untrimmed, so spaces around it are written too; only the key is trimmed.
    for (auto it = vocabulary.corrections.cbegin(); it != vocabulary.corrections.cend(); ++it)
        if (!text::trimmed(it.value()).isEmpty())
            set(text::termKey(text::trimmed(it.key())), it.value(), false);

    // Snippets live apart from entries, so their texts never count as written forms and protects()
    // does not see them.
    for (auto it = vocabulary.snippets.cbegin(); it != vocabulary.snippets.cend(); ++it) {
        const QString key = text::termKey(text::trimmed(it.key()));
        snippetKeys.insert(key);
        if (it.value().isEmpty())
            continue;
        snippetTexts.insert(key, it.value());
        const QString trigger = text::lowercased(text::trimmed(it.key()));
        // Triggers that differ only in case or outer white space share one key here, and the first
        // one met is kept.
        if (!triggers.contains(trigger))
            triggers.insert(trigger, it.value());
    }
    // Runs once all the keys are in. A key missing from longest would never be tried, since
    // substitute() passes over a token whose longest length is 0.
    for (auto it = entries.cbegin(); it != entries.cend(); ++it)
        recordLength(longest, it.key());
    for (auto it = snippetTexts.cbegin(); it != snippetTexts.cend(); ++it)
        recordLength(longest, it.key());
}

// A table made this way has no lexicon. The lookups allow for that and answer null, false or 0.
WordTable::WordTable() = default;
WordTable::~WordTable() = default;
WordTable::WordTable(const WordTable&) = default;
WordTable& WordTable::operator=(const WordTable&) = default;

const QString* WordTable::written(const QString& key) const
{
    // The context can go first without overriding the user's words, because wordTable() refuses to
    // lay a context word over an entry that is not built in. The pointer leads into the table's
    // own storage, so it holds only while the table lives unchanged.
    if (const auto it = m_context.constFind(key); it != m_context.cend())
        return &it.value();
    if (!m_lexicon)
        return nullptr;
    const auto it = m_lexicon->entries.constFind(key);
    return it == m_lexicon->entries.cend() ? nullptr : &it->written;
}

const QString* WordTable::replacement(const QString& key) const
{
    if (m_lexicon)
        if (const auto it = m_lexicon->snippetTexts.constFind(key); it != m_lexicon->snippetTexts.cend())
            return &it.value();
    return written(key);
}

bool WordTable::isSnippetKey(const QString& key) const
{
    return m_lexicon && m_lexicon->snippetKeys.contains(key);
}

int WordTable::longestFrom(const QString& key) const
{
    const int own = m_lexicon ? m_lexicon->longest.value(key) : 0;
    // The larger of the two, because a phrase from either source may start with this word and the
    // longer one must still be reached.
    return std::max(own, m_contextLongest.value(key));
}

bool WordTable::protects(const QString& word) const
{
    const int base = m_lexicon ? m_lexicon->writtenCounts.value(word) : 0;
    // The delta corrects the shared counts for this call. If a context word takes over the only
    // key that wrote a form, 1 + (-1) = 0 and that form is no longer protected.
    return base + m_writtenDelta.value(word) > 0;
}

const QString* WordTable::snippetFor(const QString& needle) const
{
    if (!m_lexicon)
        return nullptr;
    const auto it = m_lexicon->triggers.constFind(needle);
    return it == m_lexicon->triggers.cend() ? nullptr : &it.value();
}

std::optional<QString> shortcut(const QString& text, const WordTable& table)
{
    // Folded the same way as the keys of triggers, after sentence marks at the ends are removed:
    // "Sign off." finds the trigger "sign off". The whole utterance must match; snippets inside a
    // sentence are left to substitute().
    const QString needle = text::lowercased(text::trimmed(text::trimmedOf(text, u".!?")));
    if (needle.isEmpty())
        return std::nullopt;
    if (const QString* snippet = table.snippetFor(needle))
        return *snippet;
    return std::nullopt;
}

namespace {

// Ordinary words that a sentence or a greeting may capitalise; as context
// words they would overwrite the same word spoken in lower case.
bool isCommonWord(const QString& lower)
{
    static const QSet<QString> words = [] {
        QSet<QString> set;
        for (const char16_t* w :
             {u"a", u"about", u"after", u"again", u"all", u"also", u"am", u"an", u"and", u"any", u"are", u"as", u"at",
              u"attached", u"be", u"because", u"been", u"before", u"best", u"but", u"by", u"call", u"can", u"cheers",
              u"could", u"day", u"dear", u"did", u"do", u"does", u"done", u"for", u"from", u"get", u"good", u"great",
              u"had", u"has", u"have", u"he", u"hello", u"her", u"here", u"hey", u"hi", u"him", u"his", u"how", u"if",
              u"in", u"into", u"is", u"it", u"its", u"just", u"kind", u"let", u"let's", u"like", u"make", u"may", u"me",
              u"more", u"my", u"new", u"next", u"no", u"not", u"note", u"now", u"of", u"ok", u"okay", u"on", u"one",
              u"only", u"or", u"our", u"out", u"please", u"regards", u"report", u"see", u"send", u"she", u"should",
              u"so", u"sorry", u"thank", u"thanks", u"that", u"the", u"their", u"them", u"then", u"there", u"these",
              u"they", u"this", u"those", u"to", u"today", u"tomorrow", u"up", u"us", u"very", u"was", u"we", u"well",
              u"were", u"what", u"when", u"where", u"which", u"who", u"why", u"will", u"with", u"would", u"yes",
              u"yesterday", u"you", u"your"})
            set.insert(QString::fromUtf16(w));
        return set;
    }();
    return words.contains(lower);
}

// A capital after the first character: "GitHub", "NASA", "O’Neil".
bool capitalInside(QStringView word)
{
    // Works on graphemes, so a first letter with a combining mark counts as one character. The
    // min() keeps the start within bounds for an empty word.
    const QList<QStringView> characters = text::graphemes(word);
    return std::any_of(characters.begin() + std::min<qsizetype>(1, characters.size()), characters.end(),
                       [](QStringView c) { return text::isUppercaseLetter(text::firstCodePoint(c)); });
}

struct ContextWord {
    QString text;
    // It opens a sentence or a line, where any word takes a capital.
    bool opening = false;
};

QList<ContextWord> wordsWithOpenings(QStringView window)
{
    QList<ContextWord> words;
    bool opening = true; // the window may begin mid-sentence; a capital there proves nothing
    qsizetype i = 0;
    while (i < window.size()) {
        const qsizetype start = i;
        while (i < window.size() && !text::isWhitespace(window[i].unicode()))
            ++i;
        if (i > start) {
            const QString word = window.sliced(start, i - start).toString();
            words.append({word, opening});
            // Closing quotes and brackets are set aside before the sentence mark is looked for, so
            // the word after (done.") still counts as an opening. A period after an abbreviation
            // has the same effect.
            const QString bare = text::trimmedOf(word, u")\"”’'");
            opening = bare.endsWith(u'.') || bare.endsWith(u'!') || bare.endsWith(u'?') || bare.endsWith(u'…');
        }
        // A line break makes the next word an opening even without punctuation before it, as in
        // headings and lists. Other white space leaves the flag as the last word set it.
        for (; i < window.size() && text::isWhitespace(window[i].unicode()); ++i)
            if (window[i] == u'\n' || window[i] == u'\r' || window[i] == u'\u2029' || window[i] == u'\u2028')
                opening = true;
    }
    return words;
}

} // namespace

QStringList contextWords(const QString& context)
{
    static const TextPattern shape(uR"re(^[\p{L}_][\p{L}\p{M}_'’-]*$)re");
    const QList<ContextWord> words = wordsWithOpenings(text::lastGraphemes(context, 1500));
    QStringList kept;
    // Read from the end, so that when there are more than 40 candidates the ones nearest the end
    // are kept. In "Ask Redis about GitHub", "GitHub" passes by its inner capital and "Redis" by
    // standing mid-sentence, while "Ask" opens the text and is dropped.
    for (auto it = words.crbegin(); it != words.crend() && kept.size() < 40; ++it) {
        const QString word = text::trimmedOf(it->text, u",.?!:;()\"“”");
        const qsizetype length = text::graphemeCount(word);
        // The shape admits letters, marks, underscores, apostrophes and hyphens only, so a word
        // with a digit or an inner period, such as "Next.js", is not taken.
        if (length < 2 || length > 48 || !text::hasUppercase(word) || !shape.search(word))
            continue;
        // A word capitalised only at its start is a name when nothing else
        // explains the capital.
        if (!capitalInside(word) && (it->opening || isCommonWord(text::lowercased(word))))
            continue;
        // Prepending restores text order. wordTable() depends on it: of two words with the same
        // key, the one nearer the end is laid over last and wins.
        kept.prepend(word);
    }
    return kept;
}

WordTable wordTable(bool english, const QString& context, const VoiceProfile& vocabulary)
{
    WordTable table;
    table.m_lexicon = lexiconFor(english, vocabulary);
    // This reference stays valid because table.m_lexicon holds the lexicon for as long as the
    // table exists.
    const auto& entries = table.m_lexicon->entries;
    // Context words come before the user's own words: they replace only
    // built-in names.
    const auto overlay = [&](const QString& key, const QString& word) {
        const auto entry = entries.constFind(key);
        if (entry != entries.cend() && !entry->builtIn)
            return;
        // The form that loses this key gives up one count: an earlier context word if there is
        // one, otherwise the built-in name. It must happen before the insert, which overwrites the
        // earlier word. The shared lexicon itself is never changed.
        const auto previous = table.m_context.constFind(key);
        if (previous != table.m_context.cend())
            --table.m_writtenDelta[previous.value()];
        else if (entry != entries.cend())
            --table.m_writtenDelta[entry->written];
        table.m_context.insert(key, word);
        ++table.m_writtenDelta[word];
        recordLength(table.m_contextLongest, key);
    };
    for (const QString& raw : contextWords(context)) {
        const QString word = text::trimmed(raw);
        if (word.isEmpty())
            continue;
        overlay(text::termKey(word), word);
        // For a word without an inner capital this is the same key again; the count goes down and
        // up by one, so the word is still counted once.
        overlay(text::termKey(spacedAtCapitals(word)), word);
    }
    return table;
}

Substitution substitute(const QString& text, const WordTable& table)
{
    const QList<TextRange> spans = tokens(text);
    // Keys are folded on first use and kept, because one token may be asked for several times: as
    // the start of a phrase and as part of longer ones before it.
    QList<QString> keys(spans.size());
    const auto keyOf = [&](qsizetype i) -> const QString& {
        if (keys[i].isNull())
            keys[i] = text::termKey(QStringView(text).sliced(spans[i].start, spans[i].length()));
        return keys[i];
    };

    Substitution out;
    qsizetype cursor = 0;
    for (qsizetype j = 0; j < spans.size();) {
        const int longest = table.longestFrom(keyOf(j));
        if (longest == 0) {
            ++j;
            continue;
        }
        // Gathers the tokens that could belong to one phrase, up to the longest known length. They
        // must be separated by exactly one space, so "git, hub" is not joined into "git hub".
        qsizetype last = j;
        while (last + 1 < spans.size() && last - j + 1 < longest && spans[last + 1].start == spans[last].end + 1 &&
               text[spans[last].end] == u' ')
            ++last;
        bool replaced = false;
        // Tries the longest phrase first and drops one token at a time, so a short entry cannot
        // hide a longer one. In "use git hub now", "git" allows at least two tokens, "git hub"
        // matches and "GitHub" is written; the scan goes on at "now".
        for (qsizetype end = last; end >= j; --end) {
            // Tokens joined by single spaces fold to their keys joined the same way.
            QString key = keyOf(j);
            for (qsizetype i = j + 1; i <= end; ++i)
                key += u' ' + keyOf(i);
            const QString* written = table.replacement(key);
            if (!written)
                continue;
            // Whatever lies between the last replacement and this phrase is copied unchanged,
            // which keeps its punctuation and spacing.
            out.text += QStringView(text).sliced(cursor, spans[j].start - cursor);
            out.text += *written;
            out.hasSnippet = out.hasSnippet || table.isSnippetKey(key);
            cursor = spans[end].end;
            // Continues after the phrase in the source tokens, so the written text is not itself
            // searched and a snippet cannot set off further replacements.
            j = end + 1;
            replaced = true;
            break;
        }
        if (!replaced)
            ++j;
    }
    out.text += QStringView(text).sliced(cursor);
    return out;
}

QString taggedFiles(const QString& text, const QStringList& files)
{
    // The $ ties the cue to the end of the text just before a file name: "open tag " becomes "open
    // ", while "tag" anywhere else stays.
    static const TextPattern cue(uR"re((?i)\b(?:tag|mention|at sign) $)re");
    QHash<QString, QString> index;
    for (const QString& path : files) {
        // What remains are relative paths without white space or "..", at most 300 characters long
        // and with a period somewhere.
        if (path.startsWith(u'/') || path.contains(u".."_qs) || text::graphemeCount(path) > 300 ||
            text::hasWhitespace(path) || !path.contains(u'.'))
            continue;
        const QString name = path.sliced(path.lastIndexOf(u'/') + 1);
        for (const QString& key : {fileKey(path), fileKey(name)}) {
            const auto entry = index.constFind(key);
            // A key that two different paths share is set to an empty string and stays so, as no
            // later path equals it. With "a/index.ts" and "b/index.ts", "index.ts" alone matches
            // nothing but either full path still does. Meeting the same path again, as for a file
            // without a folder, keeps it.
            index.insert(key, entry == index.cend() || entry.value() == path ? path : QString());
        }
    }
    if (index.isEmpty())
        return text;

    const QList<TextRange> spans = tokens(text);
    QString out;
    qsizetype cursor = 0;
    for (qsizetype k = 0; k < spans.size();) {
        QString key;
        QString bestPath;
        qsizetype best = -1;
        // Extends the candidate over at most 12 tokens joined by single spaces and goes on after a
        // hit, so the longest match wins. For "app slash main dot py" the key grows through
        // "app/main" to "app/main.py".
        for (qsizetype i = k; i < spans.size() && i < k + 12; ++i) {
            if (i > k && (spans[i].start != spans[i - 1].end + 1 || text[spans[i - 1].end] != u' '))
                break;
            const QString word = text::lowercased(QStringView(text).sliced(spans[i].start, spans[i].length()));
            // A token that already starts with "@" ends the search, so an existing mention is not
            // tagged a second time.
            if (word.startsWith(u'@'))
                break;
            // The comparison uses the whole lowercased word, so "dot" and "slash" become signs
            // only when spoken alone. Other words lose the characters that fileKey() drops.
            key += word == u"dot"_qs ? u"."_qs : word == u"slash"_qs ? u"/"_qs : fileKey(word);
            const QString path = index.value(key);
            if (!path.isEmpty()) {
                bestPath = path;
                best = i;
            }
        }
        if (best < 0) {
            ++k;
            continue;
        }
        // Only the text since the previous mention is searched for a cue, so what has already been
        // written is not touched.
        out += cue.replace(QStringView(text).sliced(cursor, spans[k].start - cursor), u"");
        out += u'@' + bestPath;
        cursor = spans[best].end;
        k = best + 1;
    }
    out += QStringView(text).sliced(cursor);
    return out;
}

} // namespace molvik::VoiceText
