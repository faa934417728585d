#pragma once

#include "health/MacActivityFooter.h"
#include "health/MacActivityView.h"

#include <QWidget>

#include <functional>
#include <optional>

namespace molvik {

class MacStatusModel;
class SpaceMap;

// The Storage page. expanded is the two-way flag that asks for the large
// main window.
class MacStorageView : public QWidget {
    Q_OBJECT
public:
    struct Binding {
        std::function<bool()> get;
        std::function<void(bool)> set;
    };

    MacStorageView(MacStatusModel& model, Binding expanded, QWidget* parent = nullptr);
    const std::optional<QString>& issue() const { return m_issue; }

private:
    MacStatusModel& m_model;
    Binding m_expanded;
    std::optional<QString> m_issue;
};

// The Storage page's footer.
class StorageFooter : public QWidget {
    Q_OBJECT
public:
    StorageFooter(MacStatusModel& model, SpaceMap& space, QWidget* parent = nullptr);

private:
    MacStatusModel& m_model;
    SpaceMap& m_space;
};

} // namespace molvik
