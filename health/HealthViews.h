#pragma once

#include "health/MacStorageView.h"

#include <QWidget>

class QCheckBox;
class QLabel;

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
    void refresh();

    MacStatusModel& m_model;
    QLabel* m_headline = nullptr;
    QLabel* m_message = nullptr;
    QLabel* m_action = nullptr;
    QLabel* m_rows = nullptr;
};

// The Activity page's footer.
class MacActivityFooter : public QWidget {
    Q_OBJECT
public:
    explicit MacActivityFooter(MacHeatWatch& watch, QWidget* parent = nullptr);

private:
    void refresh();

    MacHeatWatch& m_watch;
    QCheckBox* m_alerts = nullptr;
    QLabel* m_message = nullptr;
};

} // namespace molvik
