#pragma once

#include <QString>

#include <vector>

namespace molvik {

// The timed pieces of text a live recogniser's results make, in time order;
// a later result for the same stretch of audio replaces the earlier one.
class SpokenPage {
public:
    // Puts one piece in, replacing the pieces it covers. Ignored when the
    // trimmed text is empty, a time is not finite or negative, or end < start.
    void update(double start, double end, const QString& text);
    // The pieces as one text: a blank line across a pause of 2 s or more,
    // else one space (with spaces) unless the piece starts with punctuation.
    QString joined(bool spaces) const;

    bool isEmpty() const { return m_pieces.empty(); }

private:
    struct Piece {
        double start;
        double end;
        QString text;
    };
    std::vector<Piece> m_pieces;
};

} // namespace molvik
