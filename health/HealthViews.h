#pragma once

#include "health/MacStorageView.h"

#include <QWidget>

#include <functional>
#include <optional>

namespace molvik {

class MacHeatWatch;
class MacStatusModel;
class SpaceMap;

// The Activity page.
class MacActivityView : public QWidget {
    Q_OBJECT
public:
    explicit MacActivityView(MacStatusModel& model, QWidget* parent = nullptr);

private:
    MacStatusModel& m_model;
};

// The Activity page's footer.
class MacActivityFooter : public QWidget {
    Q_OBJECT
public:
    explicit MacActivityFooter(MacHeatWatch& watch, QWidget* parent = nullptr);

private:
    MacHeatWatch& m_watch;
};

} // namespace molvik
