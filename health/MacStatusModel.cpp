#include "health/MacStatusModel.h"

#include "health/MacHeatWatch.h"

namespace molvik {

MacStatusModel::MacStatusModel(QString captures, std::vector<SpaceLocation> locations, Clock& clock,
                               UserDefaults& defaults, ProcessLoader, QObject* parent)
    : Observable(parent),
      m_captures(std::move(captures)),
      m_watch(std::make_unique<MacHeatWatch>()),
      m_space(std::make_unique<SpaceMap>(std::move(locations), clock, defaults))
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
    const bool eligible = m_presented && m_visible && m_page == Page::storage;
    if (eligible)
        m_space->setVisible(!m_busy);
    else if (m_space->visible())
        m_space->setVisible(false);
}

} // namespace molvik
