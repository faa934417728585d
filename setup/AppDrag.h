#pragma once

#include <QIcon>
#include <QPoint>
#include <QUrl>
#include <QWidget>

#include <optional>

class QDrag;
class QMimeData;

namespace molvik {

// The running application as a file the user can drag into a permission
// list: only an application bundle (a file URL ending in ".app", any case)
// qualifies.
struct PermissionAppFile {
    QUrl url; // standardized file URL
    QIcon icon;

    static std::optional<PermissionAppFile> fromUrl(const QUrl& url);
    // The running program. A program outside an application bundle (on this
    // system, always) gives none, and the checklist offers no drag tile.
    static std::optional<PermissionAppFile> running();
};

// When a press on the tile becomes a drag: after a move of 3 points or
// more from the press, once per press.
class AppDragGesture {
public:
    static constexpr double kThreshold = 3.0;

    void press(QPoint at) { m_start = at; }
    void release() { m_start.reset(); }
    // True when this move starts the drag; the press is then used up.
    bool move(QPoint at, bool hasApp);
    const std::optional<QPoint>& start() const { return m_start; }

private:
    std::optional<QPoint> m_start;
};

// The drag source under the tile: press and move to drag the application
// file out with its icon under the pointer. It offers only a copy, so
// modifier keys cannot turn it into another operation, and nothing inside
// the application accepts it.
class AppDragView : public QWidget {
    Q_OBJECT
public:
    explicit AppDragView(QWidget* parent = nullptr);

    const std::optional<PermissionAppFile>& app() const { return m_app; }
    void setApp(std::optional<PermissionAppFile> app) { m_app = std::move(app); }
    const AppDragGesture& gesture() const { return m_gesture; }

    // What a drag carries: the file URL and nothing else.
    static QMimeData* mimeData(const PermissionAppFile& app);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    // Runs the drag session; blocks until the drop or cancel.
    virtual void runDrag(QDrag* drag);

private:
    std::optional<PermissionAppFile> m_app;
    AppDragGesture m_gesture;
};

} // namespace molvik
