/*
 * Keeps recognised text as timed pieces sorted by start and joins them into one string. update
 * cuts out the run of pieces that the new one overlaps and puts it in their place, so joined can
 * read the pauses from neighbouring times.
 */
#include "voice/SpokenPage.h"

#include <cmath>

namespace molvik {

void SpokenPage::update(double start, double end, const QString& text)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty() || !std::isfinite(start) || !std::isfinite(end) || start < 0 || start > end)
        return;
    const auto count = m_pieces.size();
    size_t lower = 0;
    // With 0–1, 1–2 and 2–3 held, an update for 1–2.5 keeps the first piece and replaces the other
    // two.
    for (size_t i = count; i-- > 0;) {
        if (m_pieces[i].start < start && m_pieces[i].end <= start) {
            lower = i + 1;
            break;
        }
    }
    size_t upper = lower;
    // The equal-start test is for a new piece with start == end: the first test alone would keep
    // an old piece at the same moment.
    while (upper < count && (m_pieces[upper].start < end || m_pieces[upper].start == start))
        ++upper;
    m_pieces.erase(m_pieces.begin() + static_cast<std::ptrdiff_t>(lower),
                   m_pieces.begin() + static_cast<std::ptrdiff_t>(upper));
    m_pieces.insert(m_pieces.begin() + static_cast<std::ptrdiff_t>(lower), Piece{start, end, trimmed});
}

QString SpokenPage::joined(bool spaces) const
{
    static const QString punctuation = QStringLiteral(".,?!:;…");
    QString text;
    for (size_t i = 0; i < m_pieces.size(); ++i) {
        const Piece& piece = m_pieces[i];
        if (i > 0) {
            if (piece.start - m_pieces[i - 1].end >= 2)
                text += QStringLiteral("\n\n");
            else if (spaces && !piece.text.isEmpty() && !punctuation.contains(piece.text.front()))
                text += QLatin1Char(' ');
        }
        text += piece.text;
    }
    return text;
}

} // namespace molvik
