/*
 * Holds the locations it is given; the default list is empty.
 */
#include "health/SpaceMap.h"

namespace molvik {

std::vector<SpaceLocation> SpaceLocation::defaults(const QString&)
{
    return {};
}

SpaceMap::SpaceMap(std::vector<SpaceLocation> locations, QObject* parent)
    : Observable(parent), m_locations(std::move(locations))
{
}

} // namespace molvik
