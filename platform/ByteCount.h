#pragma once

#include <QLocale>
#include <QString>

#include <array>

namespace molvik {

// How formatByteCount writes a count. The default is the file-size style:
// decimal multiples, kilobytes whole, megabytes to one place, larger units
// to two, trailing zeros dropped, zero as a word.
struct ByteCountStyle {
    bool zeroAsWord = true;        // "Zero bytes", else "0 bytes"
    bool unitFromCount = false;    // the unit from the exact count, not from the rounded figure
    std::array<int, 6> places{0, 1, 2, 2, 2, 2}; // at most, for KB, MB, GB, TB, PB, EB
    int largestUnit = 5;           // 0 is KB … 5 is EB

    // The file-size style with units from bytes to TB and zero in digits.
    static ByteCountStyle upToTerabytes();
};

// A byte count as people read it, in the locale's digits ("1 byte",
// "12 KB", "30 MB", "1.5 GB"); every count, negative ones too, gives a text.
QString formatByteCount(qint64 bytes, const QLocale& locale = QLocale(), const ByteCountStyle& style = {});

} // namespace molvik
