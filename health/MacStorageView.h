#pragma once

#include "health/FileUrl.h"

#include <QWidget>

#include <functional>
#include <optional>

class QLabel;

namespace molvik {

class MacStatusModel;
class SpaceExplorer;
class SpaceMap;

// The Storage page. expanded is the two-way flag that asks for the large
// main window. Until the folder review exists it shows the space explorer
// only.
class MacStorageView : public QWidget {
    Q_OBJECT
public:
    struct Binding {
        std::function<bool()> get;
        std::function<void(bool)> set;
    };

    MacStorageView(MacStatusModel& model, Binding expanded, QWidget* parent = nullptr);
    const std::optional<QString>& issue() const { return m_issue; }
    SpaceExplorer* explorer() const { return m_explorer; }

    // The page's file-manager actions.
    void reveal(const FileUrl& url);
    void openFolder(const FileUrl& url);

private:
    MacStatusModel& m_model;
    Binding m_expanded;
    std::optional<QString> m_issue;
    SpaceExplorer* m_explorer = nullptr;
    QLabel* m_issueLine = nullptr;
    void setIssue(std::optional<QString> issue);
};

// The Storage page's footer: the map's message line, else the free space.
class StorageFooter : public QWidget {
    Q_OBJECT
public:
    StorageFooter(MacStatusModel& model, SpaceMap& space, QWidget* parent = nullptr);

private:
    MacStatusModel& m_model;
    SpaceMap& m_space;
    QLabel* m_line = nullptr;
    void sync();
};

} // namespace molvik
