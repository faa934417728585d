#pragma once

#include <QColor>

#include <vector>

namespace molvik {

// The explorer's colours: sea is its accent (mapped space, its file-manager
// buttons); entry i of a level gets tileColors()[i % 7] in tiles, rows and ring.
struct StoragePalette {
    static const QColor& sea();
    static const std::vector<QColor>& tileColors();
    static QColor tint(int index);
    // Used space outside the map, and the ring's remainder slice.
    static QColor otherGrey();
    static QColor remainderGrey();
};

} // namespace molvik
