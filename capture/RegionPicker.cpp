#include "capture/RegionPicker.h"

namespace molvik {

QCoro::Task<std::optional<QRectF>> RegionPicker::select(QScreen*)
{
    co_return std::nullopt;
}

} // namespace molvik
