// Fillers, spoken line breaks and taken-back words.
#include "voice/UnicodeText.h"
#include "voice/VoiceTextStages.h"

#include <array>

namespace molvik::VoiceText {

namespace {

const QString kCue =
    QStringLiteral(R"re((?i)\b(?:actually|no(?: wait)?|sorry|i mean|make that|rather|scratch that)\b)re");
const QString kSeparator = QStringLiteral(R"re((?:[ \t,…—–-]|\.\.\.)+)re");

// A value, a cue and the separators around it, when another value of the
// same kind follows.
QString valueCorrection(const QString& kind)
{
    // A recogniser's period may close the first value ("3 p.m., actually").
    return QStringLiteral(R"re((?i)\b)re") + kind + QStringLiteral(R"re(\b\.?)re") + kSeparator + kCue + kSeparator +
           QStringLiteral("(?=") + kind + QStringLiteral(R"re(\b))re");
}

bool isLineTerminator(QChar c)
{
    return c == u'\n' || c == u'\r' || c == u'\x85' || c == u'\u2028' || c == u'\u2029';
}

// The text without the run of fillers that ends it and the comma before the
// run: what replacing
//   (?i)(?:,\s*)?(?:^|(?<=\s))(?:(?:um+|uh+|erm+)[.,]?[ \t]*)+$
// by nothing gives, read once from the end (the pattern would try every
// filler of a long run of them again).
QString withoutTrailingFillers(const QString& text)
{
    const auto lower = [&](qsizetype i) {
        return text[i].toLower().unicode();
    };
    qsizetype end = text.size();
    if (end > 0 && isLineTerminator(text[end - 1]))
        end -= (end > 1 && text[end - 2] == u'\r' && text[end - 1] == u'\n') ? 2 : 1;
    qsizetype start = -1; // the earliest filler that opens the run after white space
    for (qsizetype p = end;;) {
        qsizetype r = p;
        while (r > 0 && (text[r - 1] == u' ' || text[r - 1] == u'\t'))
            --r;
        if (r > 0 && (text[r - 1] == u'.' || text[r - 1] == u','))
            --r;
        const char16_t last = r > 0 ? lower(r - 1) : 0;
        if (last != u'm' && last != u'h')
            break;
        while (r > 0 && lower(r - 1) == last)
            --r;
        if (r > 0 && lower(r - 1) == u'u')
            r -= 1;
        else if (last == u'm' && r > 1 && lower(r - 1) == u'r' && lower(r - 2) == u'e')
            r -= 2;
        else
            break;
        p = r;
        if (r == 0 || text::isWhitespace(text[r - 1].unicode()))
            start = r;
    }
    if (start < 0)
        return text;
    qsizetype spaces = start;
    while (spaces > 0 && text::isWhitespace(text[spaces - 1].unicode()))
        --spaces;
    if (spaces < start && spaces > 0 && text[spaces - 1] == u',')
        start = spaces - 1;
    return text.first(start) + text.sliced(end);
}

bool isSeparator(QChar c)
{
    return c == u' ' || c == u'\t' || c == u',' || c == u'…' || c == u'—' || c == u'–' || c == u'-' || c == u'.';
}

// Where a correction around the cue at cueStart can begin at the earliest:
// separators, then a value or a name of at most three words.
qsizetype windowStart(const QString& text, qsizetype cueStart)
{
    qsizetype p = cueStart;
    while (p > 0 && isSeparator(text[p - 1]))
        --p;
    for (int words = 0; words < 3; ++words) {
        while (p > 0 && !text::isWhitespace(text[p - 1].unicode()))
            --p;
        while (p > 0 && text::isWhitespace(text[p - 1].unicode()))
            --p;
    }
    return p;
}

// Each match of a correction pattern, with what the first group holds kept
// when asked, deleted. Every match holds one of the cues with separators on
// both sides, so it is looked for only in a window around each cue; the
// cues move with the text.
QString withoutCorrections(const QString& text, QList<TextRange>& cues, const TextPattern& pattern, bool keepFirstGroup)
{
    QString out;
    QList<TextRange> moved;
    qsizetype pos = 0;
    qsizetype removed = 0;
    for (const TextRange& cue : cues) {
        if (cue.start < pos)
            continue;
        qsizetype to = cue.end;
        while (to < text.size() && isSeparator(text[to]))
            ++to;
        const auto match = pattern.firstWithin(text, std::max(pos, windowStart(text, cue.start)), to);
        if (!match) {
            moved.append({cue.start - removed, cue.end - removed});
            continue;
        }
        const TextRange whole = match->at(0);
        out += QStringView(text).sliced(pos, whole.start - pos);
        qsizetype kept = 0;
        if (keepFirstGroup) {
            const TextRange group = match->at(1);
            out += QStringView(text).sliced(group.start, group.length());
            kept = group.length();
        }
        removed += whole.length() - kept;
        pos = whole.end;
    }
    out += QStringView(text).sliced(pos);
    cues = moved;
    return out;
}

// The last word of the clause before "scratch that" asks for the verb:
// a subject, a modal, "to" or "let's".
bool scratchIsVerb(QStringView clause)
{
    static const QSet<QString> openers{u"let's"_qs,  u"lets"_qs,    u"let"_qs,    u"to"_qs,     u"will"_qs,
                                       u"can"_qs,    u"could"_qs,   u"would"_qs,  u"should"_qs, u"must"_qs,
                                       u"might"_qs,  u"may"_qs,     u"please"_qs, u"don't"_qs,  u"do"_qs,
                                       u"did"_qs,    u"didn't"_qs,  u"i"_qs,      u"we"_qs,     u"you"_qs,
                                       u"they"_qs,   u"just"_qs,    u"cannot"_qs, u"can't"_qs,  u"won't"_qs};
    QString last = text::lowercased(text::lastWhitespaceWord(clause));
    last.replace(u'’', u'\'');
    last = text::trimmedOf(last, u",");
    return openers.contains(last) || last.endsWith(u"'ll"_qs);
}

// The fillers removed; a filler that stood for a comma after a word ("I
// was um, I was going") leaves the comma behind.
QString withoutFillerWords(const QString& text)
{
    static const TextPattern fillers(
        uR"re((?i)(?:^|(?<=\s))(?:um+|uh+|erm+|uhm+|umm+h+)(?=[,.\s!?…]|$)[,\.…]*[ \t]*)re");
    const QList<TextRange> matches = fillers.ranges(text);
    if (matches.isEmpty())
        return text;
    QString out;
    qsizetype cursor = 0;
    for (const TextRange& m : matches) {
        QStringView kept = QStringView(text).sliced(cursor, m.start - cursor);
        const bool comma = QStringView(text).sliced(m.start, m.length()).contains(u',');
        if (comma && m.end < text.size()) {
            qsizetype end = kept.size();
            while (end > 0 && (kept[end - 1] == u' ' || kept[end - 1] == u'\t'))
                --end;
            const QStringView word = kept.first(end);
            if (!word.isEmpty() && text::isLetterOrNumber(text::firstCodePoint(text::lastGrapheme(word)))) {
                out += word;
                out += u", "_qs;
                cursor = m.end;
                continue;
            }
        }
        out += kept;
        cursor = m.end;
    }
    out += QStringView(text).sliced(cursor);
    return out;
}

} // namespace

QString withoutFillers(const QString& text)
{
    static const TextPattern paragraph(uR"re((?i)\s+new paragraph[.,:]?\s+)re");
    static const TextPattern line(uR"re((?i)\s+new line[.,:]?\s+)re");
    // The fillers that end the text go first, with the comma before them:
    // once the others are gone the comma would be left dangling.
    QString out = withoutTrailingFillers(text);
    out = withoutFillerWords(out);
    // Each scan is skipped when its words are absent; the result is the same.
    if (out.contains(u"new paragraph"_qs, Qt::CaseInsensitive))
        out = paragraph.replace(out, u"\n\n");
    if (out.contains(u"new line"_qs, Qt::CaseInsensitive))
        out = line.replace(out, u"\n");
    return text::trimmed(out);
}

QString backtrack(const QString& text)
{
    static const TextPattern cue(kCue);
    QList<TextRange> cues = cue.ranges(text);
    if (cues.isEmpty())
        return text;
    static const std::array<TextPattern, 4> values{
        TextPattern(valueCorrection(QStringLiteral(
            R"re((?:\d{1,4}(?::\d\d)?|zero|one|two|three|four|five|six|seven|eight|nine|ten|eleven|twelve|thirteen|fourteen|fifteen|twenty)(?:\s*(?:a\.?m|p\.?m))?)re"))),
        TextPattern(valueCorrection(QStringLiteral(
            R"re((?:next |this )?(?:monday|tuesday|wednesday|thursday|friday|saturday|sunday|today|tomorrow|tonight|yesterday))re"))),
        TextPattern(valueCorrection(QStringLiteral(
            R"re((?:january|february|march|april|may|june|july|august|september|october|november|december))re"))),
        TextPattern(valueCorrection(
            QStringLiteral(R"re((?:red|orange|yellow|green|blue|purple|grey|gray|black|white|pink|brown))re"))),
    };
    // A name is a capital and two or more small letters, each with any
    // combining marks it carries.
    static const TextPattern name(
        uR"re(\b((?i:to|with|for|from) )\p{Lu}\p{M}*(?:\p{Ll}\p{M}*){2,}(?:[ \t,…—–-]|\.\.\.)+(?i:actually|i mean|sorry|make that)(?:[ \t,…—–-]|\.\.\.)+(?=\p{Lu}\p{M}*(?:\p{Ll}\p{M}*){2,}\b(?![ \t]+(?i:is|was|were|are|has|had|have|said|says|will|would|can|could|did|does|came|went|told|thinks|thought|called|wants|wanted|knows|knew|seems|seemed|looks|looked)\b)))re");
    // Up to 160 characters of a clause; \X takes one character at a time.
    static const TextPattern clause(
        uR"re((?im)(^|[.!?][ \t]+)((?:(?![.!?\r\n])\X){1,160}?)[.!?]?[, ]+scratch that[.!?,]*[ ]+(?=\w))re");

    QString out = text;
    for (const TextPattern& value : values)
        out = withoutCorrections(out, cues, value, false);
    out = withoutCorrections(out, cues, name, true);

    // What follows a retracted clause opens the sentence: it takes the
    // capital the clause began with.
    QString retracted;
    qsizetype cursor = 0;
    const bool retracts = out.contains(u"scratch that"_qs, Qt::CaseInsensitive);
    for (const QList<TextRange>& match : retracts ? clause.matches(out) : QList<QList<TextRange>>()) {
        const TextRange whole = match[0];
        const TextRange opening = match[1];
        const TextRange retractedClause = match[2];
        // "let's scratch that idea": the words before make it the verb.
        if (scratchIsVerb(QStringView(out).sliced(retractedClause.start, retractedClause.length()))) {
            retracted += QStringView(out).sliced(cursor, whole.end - cursor);
            cursor = whole.end;
            continue;
        }
        retracted += QStringView(out).sliced(cursor, opening.end - cursor);
        cursor = whole.end;
        // Capitals go by the first word alone.
        const QString word = text::firstWhitespaceWord(QStringView(out).sliced(cursor)).toString();
        const bool raise =
            text::isUppercaseLetter(text::firstCodePoint(QStringView(out).sliced(retractedClause.start))) &&
            capitalized(word, WordTable()) != word;
        if (raise) {
            const QStringView first = text::firstGrapheme(word);
            retracted += text::uppercased(first);
            cursor += first.size();
        }
    }
    retracted += QStringView(out).sliced(cursor);
    return text::trimmed(retracted);
}

} // namespace molvik::VoiceText
