#pragma once

#include <QColor>
#include <QFont>
#include <QMargins>
#include <QString>
#include <QWidget>

#include <cstdint>
#include <functional>

class QFrame;
class QLabel;
class QLayout;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace molvik::storageui {

// The small pieces the Storage page's views are drawn with.
QFont sized(int pixels, QFont::Weight weight = QFont::Normal);
// A label of plain text.
QLabel* text(const QString& content, QWidget* parent, int pixels, QFont::Weight weight, const QColor& colour);
QLabel* icon(const QString& symbol, int size, const QColor& colour, QWidget* parent);
// A plain button without a bezel.
QPushButton* plain(QWidget* parent);
// A plain 28-point button showing only a symbol.
QPushButton* symbolButton(QWidget* parent, const char* name, const QString& symbol, const QString& tip,
                          const QString& accessible, std::function<void()> action);
// A capsule button with a symbol and a title.
QPushButton* capsule(const QString& title, const QString& symbol, const QColor& ink, const QColor& fill, int height,
                     int padding, QWidget* parent);
// The shared action button: white on surface (or black on coral when
// primary), rounded, height points high.
QPushButton* action(const QString& title, bool primary, int height, QWidget* parent);
QFrame* divider(QWidget* parent);
// A vertical list that scrolls: frameless and transparent, its rows stacked
// without spacing inside the given margins.
struct ScrollingList {
    QScrollArea* area;
    QWidget* body;
    QVBoxLayout* rows;
};
ScrollingList scrollingList(QWidget* parent, QMargins margins);
// Deletes every item of a layout, nested layouts and widgets included.
void clear(QLayout* layout);

// The page's accent.
QColor ice();
// A whole number with the locale's digit grouping.
QString grouped(std::int64_t count);
// "1 file", else the grouped count and " files".
QString fileCount(std::int64_t count);
// "1 file checked", else the grouped count and " files checked".
QString checkedLabel(std::int64_t count);

// Runs an action once the current event is done, however often it was asked
// for meanwhile: a view re-reads its models once per turn of the event loop.
class OncePerTurn {
public:
    OncePerTurn(QObject* owner, std::function<void()> action) : m_owner(owner), m_action(std::move(action)) {}
    void request();

private:
    QObject* m_owner;
    std::function<void()> m_action;
    bool m_pending = false;
};

// The page's panel: 296 × 316 points, a faint fill and a rule outline.
class StoragePanel : public QWidget {
public:
    explicit StoragePanel(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent*) override;
};

// A row that is one button: a rounded background while selected or hovered,
// drawn fainter while pressed.
class StorageRow : public QWidget {
    Q_OBJECT
public:
    explicit StorageRow(std::function<void()> action, QWidget* parent = nullptr);
    void setSelected(bool selected);
    bool selected() const { return m_selected; }
    bool hovered() const { return m_hovered; }
    void click();

protected:
    void paintEvent(QPaintEvent*) override;
    void enterEvent(QEnterEvent*) override;
    void leaveEvent(QEvent*) override;
    void mousePressEvent(QMouseEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;

private:
    std::function<void()> m_action;
    bool m_selected = false;
    bool m_hovered = false;
    bool m_pressed = false;
};

} // namespace molvik::storageui
