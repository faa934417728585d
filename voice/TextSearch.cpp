#include "voice/TextSearch.h"

#include "voice/UnicodeText.h"

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/ucol.h>
#include <unicode/unistr.h>
#include <unicode/usearch.h>

namespace molvik::text {

namespace {
bool turkic(const QLocale& locale)
{
    return locale.language() == QLocale::Turkish || locale.language() == QLocale::Azerbaijani;
}

const UChar* units(QStringView text)
{
    return reinterpret_cast<const UChar*>(text.utf16());
}
} // namespace

QString searchFolded(QStringView text, const QLocale& locale)
{
    if (!turkic(locale))
        return termKey(text);
    UErrorCode status = U_ZERO_ERROR;
    icu::UnicodeString folded(units(text), int32_t(text.size()));
    folded.foldCase(U_FOLD_CASE_EXCLUDE_SPECIAL_I);
    const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
    if (U_FAILURE(status))
        return QString(reinterpret_cast<const QChar*>(folded.getBuffer()), folded.length());
    const icu::UnicodeString decomposed = nfd->normalize(folded, status);
    icu::UnicodeString bare;
    for (int32_t i = 0; i < decomposed.length();) {
        const UChar32 c = decomposed.char32At(i);
        i += U16_LENGTH(c);
        // The dot of a capital İ folds to i + U+0307: the letter stays i.
        if (u_charType(c) == U_NON_SPACING_MARK)
            continue;
        bare.append(c == 0x2019 ? UChar32(u'\'') : c);
    }
    return composed(QStringView(reinterpret_cast<const QChar*>(bare.getBuffer()), bare.length()));
}

struct Containment::Searcher {
    UCollator* collator = nullptr;
    UStringSearch* search = nullptr;
    ~Searcher()
    {
        if (search)
            usearch_close(search);
        if (collator)
            ucol_close(collator);
    }
};

Containment::Containment(QStringView query, const QLocale& locale)
    : m_locale(locale), m_query(searchFolded(query, locale))
{
    if (m_query.isEmpty())
        return;
    auto searcher = std::make_unique<Searcher>();
    UErrorCode status = U_ZERO_ERROR;
    searcher->collator = ucol_open(locale.name().toUtf8().constData(), &status);
    if (U_FAILURE(status))
        return;
    ucol_setStrength(searcher->collator, UCOL_PRIMARY);
    // The text is set for each search; a placeholder opens the searcher.
    static const UChar placeholder[] = {u' '};
    searcher->search = usearch_openFromCollator(units(m_query), int32_t(m_query.size()), placeholder, 1,
                                                searcher->collator, nullptr, &status);
    if (U_FAILURE(status)) {
        searcher->search = nullptr;
        return;
    }
    m_searcher = std::move(searcher);
}

Containment::~Containment() = default;
Containment::Containment(Containment&&) noexcept = default;
Containment& Containment::operator=(Containment&&) noexcept = default;

bool Containment::in(QStringView text) const
{
    if (empty())
        return true;
    return inFolded(searchFolded(text, m_locale));
}

bool Containment::inFolded(QStringView folded) const
{
    if (empty())
        return true;
    if (folded.isEmpty())
        return false;
    if (!m_searcher)
        return folded.contains(m_query); // no collator for the locale: folding alone
    UErrorCode status = U_ZERO_ERROR;
    usearch_setText(m_searcher->search, units(folded), int32_t(folded.size()), &status);
    if (U_FAILURE(status))
        return folded.contains(m_query);
    const int32_t at = usearch_first(m_searcher->search, &status);
    return U_SUCCESS(status) && at != USEARCH_DONE;
}

} // namespace molvik::text
