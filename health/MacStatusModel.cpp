#include "health/MacStatusModel.h"

#include "health/MacHeatWatch.h"

namespace molvik {

MacStatusModel::MacStatusModel(QString captures, std::vector<SpaceLocation> locations, ProcessLoader, QObject* parent)
    : Observable(parent),
      m_captures(std::move(captures)),
      m_watch(std::make_unique<MacHeatWatch>()),
      m_space(std::make_unique<SpaceMap>(std::move(locations)))
{
}

MacStatusModel::~MacStatusModel() = default;

void MacStatusModel::setPage(Page page)
{
    set(m_page, page);
    syncMap();
}

void MacStatusModel::open(bool visible)
{
    set(m_presented, true);
    set(m_visible, visible);
    syncMap();
}

void MacStatusModel::reset()
{
    set(m_presented, false);
    set(m_visible, false);
    set(m_page, Page::activity);
    syncMap();
}

void MacStatusModel::syncMap()
{
    m_space->setMeasuring(m_presented && m_visible && m_page == Page::storage && !m_busy);
}

} // namespace molvik
