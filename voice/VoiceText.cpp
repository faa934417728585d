/*
 * Turns recognised speech into the text to insert, as a fixed chain of stages in which some
 * results end the work early. The finish function settles the tone through resolve, then tries a
 * snippet, a developer command and source detection before it edits any prose. What remains passes
 * through filler removal, file mentions and vocabulary substitution, and last through line-by-line
 * shaping. Full cleanup needs both the cleanup option and an English locale; other text still gets
 * the vocabulary and file mentions.
 */
#include "voice/VoiceText.h"

#include "voice/DesktopPrograms.h"
#include "voice/UnicodeText.h"
#include "voice/VoiceTextStages.h"

#include <unicode/uloc.h>

#include <array>

namespace molvik::VoiceText {

namespace {

// Matching is case-sensitive and finds fragments anywhere, so the caller lowercases the haystack
// first.
bool containsAny(const QString& haystack, std::initializer_list<const char16_t*> needles)
{
    return std::any_of(needles.begin(), needles.end(),
                       [&](const char16_t* needle) { return haystack.contains(QStringView(needle)); });
}

bool isEnglish(const QString& locale)
{
    char language[ULOC_LANG_CAPACITY] = {};
    UErrorCode status = U_ZERO_ERROR;
    // Region is ignored, so "en_GB" and "en_US" both give "en"; a locale ICU can't parse counts as
    // not English.
    uloc_getLanguage(locale.toUtf8().constData(), language, ULOC_LANG_CAPACITY, &status);
    return U_SUCCESS(status) && qstrcmp(language, "en") == 0;
}

// Each line on its own: a spoken list, or contractions, a capital and the
// end punctuation for the tone.
QString shaped(const QString& text, const QString& tone, const WordTable& table)
{
    QStringList lines = text.split(u'\n');
    for (QString& line : lines) {
        // Blank lines stay in the list, so the join keeps the spacing between paragraphs.
        if (line.isEmpty())
            continue;
        if (auto list = numberedList(line, table)) {
            line = *list;
            continue;
        }
        if (tone == u"formal"_qs || tone == u"casual"_qs)
            line = contracted(line, tone);
        line = punctuate(line, tone, table);
    }
    return lines.join(u'\n');
}

} // namespace

QString resolve(const QString& style, const QString& app)
{
    const QString lower = text::lowercased(style);
    // An explicit style wins over the app and comes back lowercased, even when it is not a known
    // name: "Formal" gives "formal".
    if (lower != u"auto"_qs && lower != u"automatic"_qs && !lower.isEmpty())
        return lower;
    const QString name = text::lowercased(app);
    if (name.isEmpty())
        return u"standard"_qs;
    // Linux programs go by their whole names, beside the name fragments.
    const programs::Kind kind = programs::kindAmong(name);
    // The first match wins, so a name holding both "terminal" and "mail" resolves to code, not
    // formal.
    if (kind == programs::Kind::terminal || kind == programs::Kind::codeEditor ||
        containsAny(name, {u"terminal", u"iterm", u"cursor", u"windsurf", u"vscode", u"visual studio code", u"xcode",
                           u"sublime text", u"jetbrains", u"ghostty"}))
        return u"code"_qs;
    if (kind == programs::Kind::chat ||
        containsAny(name, {u"messages", u"ichat", u"mobilesms", u"slack", u"discord", u"whatsapp", u"telegram",
                           u"messenger", u"teams"}))
        return u"casual"_qs;
    if (kind == programs::Kind::mail ||
        containsAny(name, {u"mail", u"outlook", u"pages", u"microsoft.word", u"microsoft word", u"google docs",
                           u"thunderbird"}))
        return u"formal"_qs;
    return u"standard"_qs;
}

QList<TextRange> ranges(const QString& text, const QString& pattern)
{
    return TextPattern(pattern).ranges(text);
}

QString finish(const QString& text, const Options& options)
{
    const QString trimmed = text::trimmed(text);
    const QString tone = resolve(options.style, options.app);
    if (trimmed.isEmpty())
        return {};
    // Literal returns the untrimmed input, but text that is only whitespace has already become
    // empty above.
    if (tone == u"literal"_qs)
        return text;
    const bool english = isEnglish(options.locale);
    const bool full = options.cleanup && english;
    const VoiceProfile& vocabulary = options.vocabulary;

    const WordTable table = wordTable(english, options.context, vocabulary);
    // The whole utterance is tried as a snippet first, so its stored text escapes every later
    // edit.
    if (auto snippet = shortcut(trimmed, table))
        return *snippet;

    QString working;
    if (full) {
        if (auto command = developerCommand(trimmed, tone))
            return *command;
        if (looksLikeSource(trimmed))
            return text;
        working = backtrack(withoutFillers(trimmed));
        if (working.isEmpty())
            return {};
    } else {
        if (looksLikeSource(trimmed))
            return text;
        working = trimmed;
    }

    // Identifiers and source left before this, so only prose has an "i".
    if (english)
        working = pronounCapitalized(working);
    if (!options.files.isEmpty())
        working = taggedFiles(working, options.files);

    const Substitution substituted = substitute(working, table);
    // Code keeps its substitutions but gets no sentence punctuation, and an expanded snippet is
    // not reshaped.
    if (!full || tone == u"code"_qs || substituted.hasSnippet)
        return substituted.text;
    return shaped(substituted.text, tone, table);
}

} // namespace molvik::VoiceText
