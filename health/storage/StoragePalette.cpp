/*
 * Supplies the storage explorer's fixed colours, with tint() repeating the tile list for levels
 * that have more entries than colours.
 */
#include "health/storage/StoragePalette.h"

#include "platform/Palette.h"

namespace molvik {

const QColor& StoragePalette::sea()
{
    static const QColor color = QColor::fromRgbF(0.31f, 0.85f, 0.94f);
    return color;
}

const std::vector<QColor>& StoragePalette::tileColors()
{
    static const std::vector<QColor> colors{
        sea(),
        Color::coral(),
        QColor::fromRgbF(0.71f, 0.65f, 1.0f),
        QColor::fromRgbF(0.47f, 0.88f, 0.72f),
        QColor::fromRgbF(1.0f, 0.61f, 0.48f),
        QColor::fromRgbF(0.52f, 0.70f, 1.0f),
        QColor::fromRgbF(0.97f, 0.60f, 0.80f),
    };
    return colors;
}

QColor StoragePalette::tint(int index)
{
    const auto& colors = tileColors();
    const int n = int(colors.size());
    // The added n and second modulo keep a negative index in range. With 7 colours, 9 gives 2 and
    // -1 gives 6, the last one.
    return colors[std::size_t(((index % n) + n) % n)];
}

QColor StoragePalette::otherGrey()
{
    return QColor::fromRgbF(0.57f, 0.57f, 0.57f);
}

QColor StoragePalette::remainderGrey()
{
    return QColor::fromRgbF(0.49f, 0.49f, 0.49f);
}

} // namespace molvik
