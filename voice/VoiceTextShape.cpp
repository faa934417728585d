// Spoken lists, contractions, capitals and end punctuation, line by line.
#include "voice/UnicodeText.h"
#include "voice/VoiceTextStages.h"

#include <algorithm>
#include <array>
#include <vector>

namespace molvik::VoiceText {

namespace {

const std::array<QString, 10> kCardinals{u"one"_qs, u"two"_qs,   u"three"_qs, u"four"_qs, u"five"_qs,
                                         u"six"_qs, u"seven"_qs, u"eight"_qs, u"nine"_qs, u"ten"_qs};
const std::array<QString, 10> kOrdinals{u"first"_qs, u"second"_qs,  u"third"_qs,  u"fourth"_qs, u"fifth"_qs,
                                        u"sixth"_qs, u"seventh"_qs, u"eighth"_qs, u"ninth"_qs,  u"tenth"_qs};

// 1 to 10 for a number word or a number, else what the digits say; 0 for
// anything else.
int itemNumber(const QString& marker)
{
    const QString lower = text::lowercased(marker);
    QString last;
    QString run;
    for (QChar c : lower) {
        if (text::isLetterOrNumber(c.unicode())) {
            run += c;
        } else if (!run.isEmpty()) {
            last = run;
            run.clear();
        }
    }
    if (!run.isEmpty())
        last = run;
    for (int i = 0; i < 10; ++i)
        if (last == kCardinals[size_t(i)] || last == kOrdinals[size_t(i)])
            return i + 1;
    bool ok = false;
    const int n = last.toInt(&ok, 10);
    return ok ? n : 0;
}

QString markerPattern()
{
    QStringList words(kCardinals.begin(), kCardinals.end());
    words.append(QStringList(kOrdinals.begin(), kOrdinals.end()));
    return QStringLiteral(R"re((?i)\b(?:number\s+)?(?:)re") + words.join(u'|') +
           QStringLiteral(R"re(|10|[1-9])\b[.):,]?\s+)re");
}

// A bare ordinal that is part of a compound ("first class", "second hand")
// counts nothing.
bool describesNoun(const QString& line, const TextRange& marker)
{
    static const QSet<QString> nouns{
        u"aid"_qs,    u"base"_qs,      u"choice"_qs, u"class"_qs,  u"cousin"_qs,   u"date"_qs,  u"degree"_qs,
        u"draft"_qs,  u"edition"_qs,   u"floor"_qs,  u"gear"_qs,   u"generation"_qs, u"grade"_qs, u"half"_qs,
        u"hand"_qs,   u"impression"_qs, u"language"_qs, u"lady"_qs, u"mate"_qs,    u"name"_qs,  u"nature"_qs,
        u"party"_qs,  u"person"_qs,    u"place"_qs,  u"prize"_qs,  u"quarter"_qs,  u"rate"_qs,  u"round"_qs,
        u"row"_qs,    u"season"_qs,    u"sight"_qs,  u"string"_qs, u"term"_qs,     u"time"_qs,  u"world"_qs};
    const QString markerText = text::lowercased(text::trimmed(QStringView(line).sliced(marker.start, marker.length())));
    if (!std::any_of(kOrdinals.begin(), kOrdinals.end(), [&](const QString& o) { return markerText == o; }))
        return false;
    QString next = text::lowercased(text::firstWhitespaceWord(QStringView(line).sliced(marker.end)));
    next = text::trimmedOf(next, u".,;:!?");
    return nouns.contains(next) || nouns.contains(next.chopped(next.endsWith(u's') ? 1 : 0));
}

// An item that opens with a linking or modal verb made its number the
// subject: "number one is good and number two is bad" counts nothing.
bool opensWithVerb(const QString& item)
{
    static const QSet<QString> verbs{u"is"_qs,     u"are"_qs,    u"was"_qs,    u"were"_qs,   u"isn't"_qs,
                                     u"aren't"_qs, u"wasn't"_qs, u"weren't"_qs, u"will"_qs,  u"won't"_qs,
                                     u"would"_qs,  u"should"_qs, u"could"_qs,  u"can"_qs,    u"has"_qs,
                                     u"seems"_qs,  u"looks"_qs,  u"sounds"_qs, u"works"_qs};
    QString first = text::lowercased(text::firstWhitespaceWord(item));
    first.replace(u'’', u'\'');
    return verbs.contains(text::trimmedOf(first, u".,;:!?"));
}

struct Contraction {
    QString longForm;
    QString contraction;
    // Only an auxiliary contracts, and never where it ends a clause
    // ("I know who you are"): it then carries the stress.
    bool auxiliary;
};

const std::array<Contraction, 12> kContractions{{
    {u"I am"_qs, u"I'm"_qs, true},
    {u"I will"_qs, u"I'll"_qs, true},
    {u"we are"_qs, u"we're"_qs, true},
    {u"we will"_qs, u"we'll"_qs, true},
    {u"I have"_qs, u"I've"_qs, true},
    {u"you are"_qs, u"you're"_qs, true},
    {u"they are"_qs, u"they're"_qs, true},
    {u"cannot"_qs, u"can't"_qs, false},
    {u"do not"_qs, u"don't"_qs, false},
    {u"does not"_qs, u"doesn't"_qs, false},
    {u"will not"_qs, u"won't"_qs, false},
    {u"it is"_qs, u"it's"_qs, true},
}};

const QString kLead = QStringLiteral(R"re((?i)(?<![\w@./]))re");
const QString kNotAtClauseEnd = QStringLiteral(
    R"re((?![ \t]*(?:[.,;:!?…)"”]|$|(?:and|but|or|because|though|although|if|unless|while|whereas|since)\b)))re");
// "I have" contracts only before a participle: "I've been", not "I've to go".
const QString kParticiple = QStringLiteral(
    R"re((?=\s+(?:(?:already|never|just|always|ever|recently|finally|also|only|still)\s+)?(?:been|had|got|gotten|done|seen|gone|made|said|taken|given|known|found|told|become|come|heard|left|felt|kept|meant|met|paid|put|read|sent|spent|understood|written|won|lost|built|bought|brought|caught|taught|chosen|eaten|fallen|forgotten|driven|broken|spoken|shown|grown|drawn|flown|thrown|begun|worn|sold|held|thought|\w{2,}(?<!e)ed)\b))re");

struct Rule {
    TextPattern pattern;
    QString replacement;
};

std::vector<Rule> casualRules()
{
    std::vector<Rule> rules;
    for (const Contraction& row : kContractions) {
        QString pattern = kLead + row.longForm + QStringLiteral(R"(\b)");
        if (row.auxiliary)
            pattern += kNotAtClauseEnd;
        if (row.longForm.endsWith(u" will"_qs) || row.longForm == u"I have"_qs)
            pattern += QStringLiteral(R"re((?!\s+not\b))re"); // "I will not" is "I won't"
        if (row.longForm == u"I have"_qs)
            pattern += kParticiple;
        rules.push_back({TextPattern(pattern), row.contraction});
    }
    return rules;
}

std::vector<Rule> formalRules()
{
    std::vector<Rule> rules;
    // "it's been" is "it has been".
    rules.push_back(
        {TextPattern(
             kLead +
             QStringLiteral(
                 R"re(it['’]s\b(?=(?:\s+(?:never|always|already|just|ever|not|also|really|only|still))?\s+(?:been|got|gotten|had|become)\b))re")),
         u"it has"_qs});
    for (const Contraction& row : kContractions) {
        QString contraction = row.contraction;
        contraction.replace(u'\'', u"['’]"_qs);
        QString pattern = kLead + contraction + QStringLiteral(R"(\b)");
        // "Why don't we", "doesn't it": expanded, the "not" would have to move
        // past the subject, so the contraction stays.
        if (row.contraction.endsWith(u"n't"_qs))
            pattern += QStringLiteral(R"re((?![ \t]+(?:i|you|we|they|he|she|it|there|that|this)\b))re");
        rules.push_back({TextPattern(pattern), row.longForm});
    }
    return rules;
}

// Every match replaced by the rule's text; a match that opened with a
// capital keeps it, so "It is" mid-line stays a sentence start.
QString applied(const Rule& rule, const QString& line)
{
    const QList<TextRange> matches = rule.pattern.ranges(line);
    if (matches.isEmpty())
        return line;
    QString out;
    qsizetype cursor = 0;
    for (const TextRange& m : matches) {
        out += QStringView(line).sliced(cursor, m.start - cursor);
        const bool capital = text::isUppercaseLetter(text::firstCodePoint(QStringView(line).sliced(m.start)));
        out += capital ? text::withUppercaseFirst(rule.replacement) : rule.replacement;
        cursor = m.end;
    }
    out += QStringView(line).sliced(cursor);
    return out;
}

// What follows the last ".", "!" or "?" and the white space after it; the
// whole text when it has none; empty when no white space follows the last.
QStringView lastSentence(QStringView line)
{
    qsizetype end = -1;
    for (qsizetype i = line.size() - 1; i >= 0 && end < 0; --i)
        if (line[i] == u'.' || line[i] == u'!' || line[i] == u'?')
            end = i;
    if (end < 0)
        return line;
    qsizetype start = end + 1;
    while (start < line.size() && text::isWhitespace(line[start].unicode()))
        ++start;
    return start == end + 1 ? QStringView() : line.sliced(start);
}

} // namespace

std::optional<QString> numberedList(const QString& line, const WordTable& table)
{
    static const TextPattern marker(markerPattern());
    static const TextPattern secondSentence(uR"re([.!?]\s+\w)re");

    QList<TextRange> accepted;
    bool cued = false;
    for (const TextRange& m : marker.ranges(line)) {
        const QString markerText = line.sliced(m.start, m.length());
        if (itemNumber(markerText) != accepted.size() + 1 || describesNoun(line, m))
            continue;
        if (accepted.isEmpty()) {
            if (m.start > 0 && !text::trimmed(QStringView(line).first(m.start)).endsWith(u':'))
                return std::nullopt;
            const QString lower = text::lowercased(markerText);
            cued = lower.startsWith(u"number "_qs) || lower.startsWith(u"first"_qs) || lower.startsWith(u"1."_qs);
        }
        accepted.append(m);
    }
    if (accepted.size() < (cued ? 2 : 3))
        return std::nullopt;

    QStringList lines;
    const QString intro = text::trimmed(QStringView(line).first(accepted[0].start));
    if (!intro.isEmpty())
        lines.append(intro);
    for (qsizetype k = 0; k < accepted.size(); ++k) {
        const qsizetype start = accepted[k].end;
        const qsizetype end = k + 1 < accepted.size() ? accepted[k + 1].start : line.size();
        const QString item = text::trimmedOf(QStringView(line).sliced(start, end - start), u" .,;:\n");
        if (item.isEmpty() || (!cued && !item.contains(u' ')) || text::utf8Length(item) > 320 ||
            secondSentence.search(item) || opensWithVerb(item))
            return std::nullopt;
        lines.append(QString::number(k + 1) + u". "_qs + capitalized(item, table));
    }
    return lines.join(u'\n');
}

QString contracted(const QString& line, const QString& tone)
{
    static const std::vector<Rule> casual = casualRules();
    static const std::vector<Rule> formal = formalRules();
    const std::vector<Rule>* rules = tone == u"casual"_qs ? &casual : tone == u"formal"_qs ? &formal : nullptr;
    if (!rules)
        return line;
    QString out = line;
    for (const Rule& rule : *rules)
        out = applied(rule, out);
    return out;
}

QString capitalized(const QString& text, const WordTable& table)
{
    static const TextPattern identifier(uR"re([A-Z_/=@]|(?:\w\.\w))re");
    if (text.isEmpty() || !text::isLowercaseLetter(text::firstCodePoint(text)))
        return text;
    const QString first = text::firstWhitespaceWord(text).toString();
    if (table.protects(first) || identifier.search(first))
        return text;
    return text::withUppercaseFirst(text);
}

QString punctuate(const QString& line, const QString& tone, const WordTable& table)
{
    static const TextPattern reference(uR"re([@/_]|(?:\w\.\w))re");
    // Its last sentence opens like a question. Only the last sentence can
    // match, so the pattern is tried there alone. Beyond the plain openings:
    // a negative auxiliary ("why don't we"), a question word with a noun
    // before its auxiliary and subject ("what time is it").
    static const TextPattern question(
        uR"re((?i)^(?:(?:can|could|would|will|did|do|does|should|are|is|was|were|have)(?:n['’]t)? (?:i|you|we|they|he|she|it|there)|(?:can|won)['’]t (?:i|you|we|they|he|she|it)|(?:how|when|where|what|why) (?:do|does|did|will|should|can|is|are|was|were)(?:n['’]t)?|(?:how|when|where|what|which|who|why)(?: (?!(?:i|you|we|they|he|she|it)\b)\w+){1,2} (?:do|does|did|will|should|can|could|would|is|are|was|were)(?:n['’]t)? (?:i|you|we|they|he|she|it|there|this|that))\b[^.!?]*$)re");
    // A negative tag closes the sentence without its comma too: "it works
    // doesn't it", though not after its own subject ("that wasn't it").
    static const TextPattern bareTag(
        uR"re((?i)\b(?!(?:i|you|we|they|he|she|it|there|that|this|which|who|what)\b)\w+[ \t]+(?:(?:is|are|was|were|do|does|did|has|have|had|could|would|should)n['’]t|won['’]t|can['’]t) (?:i|you|we|they|he|she|it|there)$)re");
    // A tag question closes the sentence: "…, doesn't it".
    static const TextPattern tag(
        uR"re((?i),[ \t]*(?:(?:is|are|was|were|do|does|did|has|have|had|could|would|should)n['’]t|won['’]t|can['’]t|is|are|do|does|did|will|can|was)(?: not)? (?:i|you|we|they|he|she|it|there)$)re");
    const QString out = sentencesCapitalized(capitalized(line, table), table);
    if (out.isEmpty() || !text::isLetterOrNumber(text::firstCodePoint(text::lastGrapheme(out))))
        return out;
    if (reference.search(text::lastWhitespaceWord(out)))
        return out;
    const QStringView last = lastSentence(out);
    if (question.search(last) || tag.search(last) || bareTag.search(last))
        return out + u'?';
    if (tone == u"casual"_qs)
        return out;
    const qsizetype minimum = tone == u"formal"_qs ? 2 : 4;
    return text::whitespaceWordCount(out) < minimum ? out : out + u'.';
}

QString pronounCapitalized(const QString& text)
{
    // "i" and "i'm", "i've", "i'll", "i'd" as words: not "i.e.", "i/o",
    // "wi-fi" or a file's "i".
    static const TextPattern pronoun(uR"re((?<![\w@./'’-])i(?:['’](?:m|ve|ll|d))?(?![\w'’@/-]|\.\w))re");
    const QList<TextRange> found = pronoun.ranges(text);
    QString out = text;
    for (const TextRange& m : found)
        out[m.start] = u'I';
    return out;
}

QString sentencesCapitalized(const QString& line, const WordTable& table)
{
    // Titles ("Dr.") come before names, which carry their own capital.
    static const QSet<QString> abbreviations{u"etc"_qs, u"vs"_qs, u"approx"_qs, u"cf"_qs};
    QString out;
    qsizetype cursor = 0;
    for (qsizetype i = 0; i < line.size(); ++i) {
        if (line[i] != u'.' && line[i] != u'!' && line[i] != u'?')
            continue;
        qsizetype next = i + 1;
        while (next < line.size() && (line[next] == u' ' || line[next] == u'\t'))
            ++next;
        if (next == i + 1 || next >= line.size())
            continue;
        // "3 p.m. tomorrow", "e.g. this": a period that ends an abbreviation.
        if (line[i] == u'.') {
            qsizetype start = i;
            while (start > 0 && !text::isWhitespace(line[start - 1].unicode()))
                --start;
            const QString before = text::lowercased(QStringView(line).sliced(start, i - start));
            if (before.contains(u'.') || abbreviations.contains(before))
                continue;
        }
        const QString rest = line.sliced(next);
        const QString raised = capitalized(rest, table);
        if (raised == rest)
            continue;
        out += QStringView(line).sliced(cursor, next - cursor);
        const QStringView first = text::firstGrapheme(raised);
        out += first;
        cursor = next + text::firstGrapheme(rest).size();
    }
    if (cursor == 0)
        return line;
    out += QStringView(line).sliced(cursor);
    return out;
}

} // namespace molvik::VoiceText
