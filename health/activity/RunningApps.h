#pragma once

#include "health/activity/ActivityQuitClient.h"
#include "health/activity/ActivityQuitTarget.h"
#include "health/ActivitySystem.h"
#include "platform/DesktopApps.h"

#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QAbstractButton;
class QLabel;
class QLineEdit;
class QScrollArea;
class QVBoxLayout;

namespace molvik {

class ActivityQuitConfirmation;

// The user's regular apps that run now, narrowed by name, each of which can
// be asked to quit or force quit after a confirmation. The list is read
// again when it comes on screen, when a window appears or goes, and after
// each request; there is no timer.
class RunningApps : public QWidget {
    Q_OBJECT
public:
    struct Entry {
        ActivityQuitTarget target;
        QString icon; // a theme name or file, empty without one
        qint32 id() const { return target.application.pid; }
        bool operator==(const Entry&) const = default;
    };
    struct Request {
        ActivityQuitTarget target;
        ActivityQuitClient::Mode mode = ActivityQuitClient::Mode::quit;
        bool operator==(const Request&) const = default;
    };
    // Who asks: the user the apps must belong to and this process.
    struct Caller {
        quint32 user = 0;
        qint32 self = 0;
        static Caller current();
    };

    // No client: the live one. dismiss ends the presentation.
    RunningApps(ActivitySystem system, std::function<void()> dismiss,
                std::optional<ActivityQuitClient> client = std::nullopt, Caller caller = Caller::current(),
                QWidget* parent = nullptr);
    ~RunningApps() override;

    void reload();
    const std::vector<Entry>& entries() const { return m_entries; }
    std::vector<Entry> filtered() const { return filter(m_entries, m_query); }
    const QString& query() const { return m_query; }
    void setQuery(const QString& query);
    const std::optional<Request>& request() const { return m_request; }
    void ask(const Entry& entry, ActivityQuitClient::Mode mode);
    const std::optional<QString>& message() const { return m_message; }

    // By name as people sort names (case aside, numbers by value); equal
    // names keep the desktop's order.
    static std::vector<Entry> sorted(std::vector<Entry> entries);
    // The entries whose name holds the trimmed query, case and accents aside.
    static std::vector<Entry> filter(const std::vector<Entry>& entries, const QString& query);
    static QString outcome(ActivityQuitClient::Result result, ActivityQuitClient::Mode mode, const QString& name);
    static QString emptyText(const QString& query);

    // What is on screen, for tests.
    QLineEdit* searchField() const { return m_search; }
    QAbstractButton* clearButton() const { return m_clear; }
    QAbstractButton* closeButton() const { return m_close; }
    std::vector<QWidget*> rows() const { return m_rows; }
    std::vector<QWidget*> dividers() const { return m_dividers; }
    QLabel* emptyLabel() const { return m_empty; }
    QLabel* footnote() const { return m_footnote; }
    ActivityQuitConfirmation* confirmation() const { return m_confirmation; }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void finish(ActivityQuitClient::Result result);
    void closeConfirmation();
    void showList();
    QWidget* row(const Entry& entry);

    ActivitySystem m_system;
    std::function<void()> m_dismiss;
    std::optional<ActivityQuitClient> m_client;
    Caller m_caller;
    std::vector<Entry> m_entries;
    QString m_query;
    std::optional<Request> m_request;
    std::optional<QString> m_message;
    std::unique_ptr<DesktopApps::Watch> m_watch;

    QWidget* m_list = nullptr;
    QLineEdit* m_search = nullptr;
    QAbstractButton* m_clear = nullptr;
    QAbstractButton* m_close = nullptr;
    QScrollArea* m_scroll = nullptr;
    QVBoxLayout* m_rowsLayout = nullptr;
    std::vector<QWidget*> m_rows;
    std::vector<QWidget*> m_dividers;
    QLabel* m_empty = nullptr;
    QLabel* m_footnote = nullptr;
    ActivityQuitConfirmation* m_confirmation = nullptr;
};

} // namespace molvik
