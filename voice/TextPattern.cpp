/*
 * Wraps ICU regular expressions behind Qt string types. The constructor compiles the pattern once,
 * and each search or replacement then makes its own matcher over an alias of the caller's text, so
 * no match state is shared between calls. first, ranges and matches run through eachMatch, while
 * firstWithin and replace drive a matcher directly. A pattern that failed to compile leaves
 * m_compiled null, which the methods test before using it.
 */
#include "voice/TextPattern.h"

#include <unicode/regex.h>

namespace molvik {

namespace {

icu::UnicodeString alias(QStringView text)
{
    // Read-only alias: the matcher reads the caller's text without a copy.
    return icu::UnicodeString(false, reinterpret_cast<const UChar*>(text.utf16()), int32_t(text.size()));
}

QList<TextRange> groupsOf(const icu::RegexMatcher& m)
{
    // groupCount leaves out group 0, the whole match, hence the <= in the loop. For "(a)|(b)" on
    // "b" the list is 0–1, then -1 to -1, then 0–1.
    UErrorCode status = U_ZERO_ERROR;
    QList<TextRange> groups;
    for (int32_t g = 0; g <= m.groupCount(); ++g)
        groups.append({m.start(g, status), m.end(g, status)});
    return groups;
}

} // namespace

struct TextPattern::Compiled {
    std::unique_ptr<icu::RegexPattern> pattern;

    // RegexPattern is immutable; each use has a matcher of its own.
    std::unique_ptr<icu::RegexMatcher> matcher(const icu::UnicodeString& input) const
    {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::RegexMatcher> m(pattern->matcher(input, status));
        return U_SUCCESS(status) ? std::move(m) : nullptr;
    }

    // Calls visit(matcher) at each match, left to right, until it returns false.
    template <class Visit>
    void eachMatch(QStringView text, Visit&& visit) const
    {
        // The matcher keeps a reference to its input, so the alias must be a named local that
        // outlives it, and the caller's text must outlive both.
        const icu::UnicodeString input = alias(text);
        const auto m = matcher(input);
        UErrorCode status = U_ZERO_ERROR;
        while (m && m->find(status) && U_SUCCESS(status))
            if (!visit(*m))
                break;
    }
};

TextPattern::TextPattern(QStringView pattern)
{
    UErrorCode status = U_ZERO_ERROR;
    UParseError error;
    std::unique_ptr<icu::RegexPattern> compiled(icu::RegexPattern::compile(alias(pattern), 0, error, status));
    if (U_SUCCESS(status) && compiled)
        m_compiled = std::make_unique<Compiled>(Compiled{std::move(compiled)});
}

// These are defined here because destroying or moving the unique_ptr needs the complete Compiled
// type, which the header only declares. A moved-from object behaves like a pattern that did not
// compile.
TextPattern::~TextPattern() = default;
TextPattern::TextPattern(TextPattern&&) noexcept = default;
TextPattern& TextPattern::operator=(TextPattern&&) noexcept = default;

std::optional<TextRange> TextPattern::first(QStringView text) const
{
    std::optional<TextRange> found;
    if (m_compiled)
        m_compiled->eachMatch(text, [&](const icu::RegexMatcher& m) {
            UErrorCode status = U_ZERO_ERROR;
            found = TextRange{m.start(status), m.end(status)};
            return false;
        });
    return found;
}

QList<TextRange> TextPattern::ranges(QStringView text) const
{
    QList<TextRange> out;
    if (m_compiled)
        m_compiled->eachMatch(text, [&](const icu::RegexMatcher& m) {
            UErrorCode status = U_ZERO_ERROR;
            out.append({m.start(status), m.end(status)});
            return true;
        });
    return out;
}

QList<QList<TextRange>> TextPattern::matches(QStringView text) const
{
    QList<QList<TextRange>> out;
    if (m_compiled)
        m_compiled->eachMatch(text, [&](const icu::RegexMatcher& m) {
            out.append(groupsOf(m));
            return true;
        });
    return out;
}

std::optional<QList<TextRange>> TextPattern::firstWithin(QStringView text, qsizetype from, qsizetype to) const
{
    if (!m_compiled || from < 0 || from > to || to > text.size())
        return std::nullopt;
    const icu::UnicodeString input = alias(text);
    const auto m = m_compiled->matcher(input);
    if (!m)
        return std::nullopt;
    UErrorCode status = U_ZERO_ERROR;
    m->region(from, to, status);
    // Transparent bounds let lookaround see past the region, and without anchoring bounds ^ and $
    // do not match merely at its edges. In "cat concat", "\bcat" finds nothing within 7–10,
    // because the n at 6 is still seen. Positions in the result count from the start of the whole
    // text.
    m->useTransparentBounds(true);
    m->useAnchoringBounds(false);
    if (U_FAILURE(status) || !m->find(status) || U_FAILURE(status))
        return std::nullopt;
    return groupsOf(*m);
}

QString TextPattern::replace(QStringView text, QStringView replacement) const
{
    if (!m_compiled)
        return text.toString();
    const icu::UnicodeString input = alias(text);
    const auto m = m_compiled->matcher(input);
    if (!m)
        return text.toString();
    UErrorCode status = U_ZERO_ERROR;
    const icu::UnicodeString out = m->replaceAll(alias(replacement), status);
    // A bad template, such as one naming a group the pattern lacks, ends here and gives the text
    // back unchanged.
    if (U_FAILURE(status))
        return text.toString();
    return QString(reinterpret_cast<const QChar*>(out.getBuffer()), out.length());
}

} // namespace molvik
