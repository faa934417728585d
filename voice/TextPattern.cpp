#include "voice/TextPattern.h"

#include <unicode/regex.h>

namespace molvik {

namespace {

icu::UnicodeString alias(QStringView text)
{
    // Read-only alias: the matcher reads the caller's text without a copy.
    return icu::UnicodeString(false, reinterpret_cast<const UChar*>(text.utf16()), int32_t(text.size()));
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
};

TextPattern::TextPattern(QStringView pattern)
{
    UErrorCode status = U_ZERO_ERROR;
    UParseError error;
    std::unique_ptr<icu::RegexPattern> compiled(icu::RegexPattern::compile(alias(pattern), 0, error, status));
    if (U_SUCCESS(status) && compiled)
        m_compiled = std::make_unique<Compiled>(Compiled{std::move(compiled)});
}

TextPattern::~TextPattern() = default;
TextPattern::TextPattern(TextPattern&&) noexcept = default;
TextPattern& TextPattern::operator=(TextPattern&&) noexcept = default;

std::optional<TextRange> TextPattern::first(QStringView text) const
{
    if (!m_compiled)
        return std::nullopt;
    const icu::UnicodeString input = alias(text);
    const auto m = m_compiled->matcher(input);
    if (!m || !m->find())
        return std::nullopt;
    UErrorCode status = U_ZERO_ERROR;
    const TextRange range{m->start(status), m->end(status)};
    return U_SUCCESS(status) ? std::optional(range) : std::nullopt;
}

QList<TextRange> TextPattern::ranges(QStringView text) const
{
    QList<TextRange> out;
    if (!m_compiled)
        return out;
    const icu::UnicodeString input = alias(text);
    const auto m = m_compiled->matcher(input);
    if (!m)
        return out;
    UErrorCode status = U_ZERO_ERROR;
    while (m->find(status) && U_SUCCESS(status))
        out.append({m->start(status), m->end(status)});
    return out;
}

QList<QList<TextRange>> TextPattern::matches(QStringView text) const
{
    QList<QList<TextRange>> out;
    if (!m_compiled)
        return out;
    const icu::UnicodeString input = alias(text);
    const auto m = m_compiled->matcher(input);
    if (!m)
        return out;
    UErrorCode status = U_ZERO_ERROR;
    while (m->find(status) && U_SUCCESS(status)) {
        QList<TextRange> groups;
        for (int32_t g = 0; g <= m->groupCount(); ++g)
            groups.append({m->start(g, status), m->end(g, status)});
        out.append(groups);
    }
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
    m->useTransparentBounds(true);
    m->useAnchoringBounds(false);
    if (U_FAILURE(status) || !m->find(status) || U_FAILURE(status))
        return std::nullopt;
    QList<TextRange> groups;
    for (int32_t g = 0; g <= m->groupCount(); ++g)
        groups.append({m->start(g, status), m->end(g, status)});
    return U_SUCCESS(status) ? std::optional(groups) : std::nullopt;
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
    if (U_FAILURE(status))
        return text.toString();
    return QString(reinterpret_cast<const QChar*>(out.getBuffer()), out.length());
}

} // namespace molvik
