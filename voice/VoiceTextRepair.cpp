// Fillers, spoken line breaks and taken-back words.
#include "voice/UnicodeText.h"
#include "voice/VoiceTextStages.h"

#include <array>

namespace molvik::VoiceText {

namespace {

const QString kCue = QStringLiteral(R"re((?i)\b(?:actually|no(?: wait)?|sorry|i mean|make that|rather|scratch that)\b)re");
const QString kSeparator = QStringLiteral(R"re((?:[ \t,…—–-]|\.\.\.)+)re");

// A value, a cue and the separators around it, when another value of the
// same kind follows.
QString valueCorrection(const QString& kind)
{
    return QStringLiteral(R"re((?i)\b)re") + kind + QStringLiteral(R"re(\b)re") + kSeparator + kCue + kSeparator +
           QStringLiteral("(?=") + kind + QStringLiteral(R"re(\b))re");
}

} // namespace

QString withoutFillers(const QString& text)
{
    static const TextPattern fillers(
        uR"re((?i)(?:^|(?<=\s))(?:um+|uh+|erm+|uhm+|umm+h+)(?=[,.\s!?…]|$)[,\.…]*[ \t]*)re");
    // The fillers that end the text go first, with the comma before them:
    // once the others are gone the comma would be left dangling.
    static const TextPattern trailing(uR"re((?i)(?:,\s*)?(?:^|(?<=\s))(?:(?:um+|uh+|erm+)[.,]?[ \t]*)+$)re");
    static const TextPattern paragraph(uR"re((?i)\s+new paragraph[.,:]?\s+)re");
    static const TextPattern line(uR"re((?i)\s+new line[.,:]?\s+)re");
    QString out = trailing.replace(text, u"");
    out = fillers.replace(out, u"");
    out = paragraph.replace(out, u"\n\n");
    out = line.replace(out, u"\n");
    return text::trimmed(out);
}

QString backtrack(const QString& text)
{
    static const TextPattern cue(kCue);
    if (!cue.search(text))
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
        uR"re(\b((?i:to|with|for|from) )\p{Lu}\p{M}*(?:\p{Ll}\p{M}*){2,}(?:[ \t,…—–-]|\.\.\.)+(?i:actually|i mean|sorry|make that)(?:[ \t,…—–-]|\.\.\.)+(?=\p{Lu}\p{M}*(?:\p{Ll}\p{M}*){2,}\b))re");
    // Up to 160 characters of a clause; \X takes one character at a time.
    static const TextPattern clause(
        uR"re((?im)(^|[.!?][ \t]+)((?:(?![.!?\r\n])\X){1,160}?)[, ]+scratch that[, ]+(?=\w))re");

    QString out = text;
    for (const TextPattern& value : values)
        out = value.replace(out, u"");
    out = name.replace(out, u"$1");

    // What follows a retracted clause opens the sentence: it takes the
    // capital the clause began with.
    QString retracted;
    qsizetype cursor = 0;
    for (const QList<TextRange>& match : clause.matches(out)) {
        const TextRange whole = match[0];
        const TextRange opening = match[1];
        const TextRange retractedClause = match[2];
        retracted += QStringView(out).sliced(cursor, opening.end - cursor);
        cursor = whole.end;
        const QStringView rest = QStringView(out).sliced(cursor);
        const bool raise = text::isUppercaseLetter(text::firstCodePoint(QStringView(out).sliced(retractedClause.start))) &&
                           capitalized(rest.toString(), {}) != rest;
        if (raise) {
            const QStringView first = text::firstGrapheme(rest);
            retracted += text::uppercased(first);
            cursor += first.size();
        }
    }
    retracted += QStringView(out).sliced(cursor);
    return text::trimmed(retracted);
}

} // namespace molvik::VoiceText
