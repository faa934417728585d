#pragma once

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
