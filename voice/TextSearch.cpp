/*
 * Answers whether a text contains a query, ignoring case and accents. The constructor folds the
 * query with termKey and opens an ICU searcher on it; in folds the text the same way and hands it
 * to inFolded, which points that one searcher at the text and asks for a first match. If the
 * searcher cannot be opened, a plain search of the folded texts takes over.
 */
#include "voice/TextSearch.h"

#include "voice/UnicodeText.h"

#include <unicode/ucol.h>
#include <unicode/usearch.h>

namespace molvik::text {

namespace {
const UChar* units(QStringView text)
{
    return reinterpret_cast<const UChar*>(text.utf16());
}
} // namespace

struct Containment::Searcher {
    UCollator* collator = nullptr;
    UStringSearch* search = nullptr;
    ~Searcher()
    {
        // The search uses the collator without owning it, so it is closed first.
        if (search)
            usearch_close(search);
        if (collator)
            ucol_close(collator);
    }
};

Containment::Containment(QStringView query, const QLocale& locale)
    : m_locale(locale), m_query(termKey(query, locale))
{
    if (m_query.isEmpty())
        return;
    auto searcher = std::make_unique<Searcher>();
    UErrorCode status = U_ZERO_ERROR;
    searcher->collator = ucol_open(locale.name().toUtf8().constData(), &status);
    if (U_FAILURE(status))
        return;
    // The strength is set before the search is opened, as the search takes it over at that point.
    ucol_setStrength(searcher->collator, UCOL_PRIMARY);
    // The text is set for each search; a placeholder opens the searcher.
    static const UChar placeholder[] = {u' '};
    // The searcher points into m_query's buffer, so m_query must not change while the searcher
    // lives.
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
    // A query of nothing but combining marks folds to an empty key and so also counts as empty.
    if (empty())
        return true;
    return inFolded(termKey(text, m_locale));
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
    // This changes the shared searcher even though the method is const, and the folded text must
    // stay alive until usearch_first returns.
    usearch_setText(m_searcher->search, units(folded), int32_t(folded.size()), &status);
    if (U_FAILURE(status))
        return folded.contains(m_query);
    const int32_t at = usearch_first(m_searcher->search, &status);
    return U_SUCCESS(status) && at != USEARCH_DONE;
}

} // namespace molvik::text
