/*
 * Turns a press and a short move on a widget into a file drag of the application bundle. A URL is
 * first reduced to a clean local path ending in ".app"; the view keeps that result and passes its
 * mouse events to the gesture, which decides when the drag begins. The press point links the
 * handlers: a left press sets it, a release clears it, and the move that starts the drag uses it
 * up.
 */
#include "setup/AppDrag.h"

#include <QCoreApplication>
#include <QDir>
#include <QDrag>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QMimeData>
#include <QMouseEvent>

#include <cmath>

namespace molvik {

std::optional<PermissionAppFile> PermissionAppFile::fromUrl(const QUrl& url)
{
    if (!url.isValid() || !url.isLocalFile())
        return std::nullopt;
    // A bundle is a folder, so its URL may end in a slash. cleanPath() removes it; otherwise
    // QFileInfo would see an empty file name and no suffix.
    const QString path = QDir::cleanPath(url.toLocalFile());
    if (QFileInfo(path).suffix().toLower() != QStringLiteral("app"))
        return std::nullopt;
    PermissionAppFile app;
    app.url = QUrl::fromLocalFile(path);
    app.icon = QFileIconProvider().icon(QFileInfo(path));
    return app;
}

std::optional<PermissionAppFile> PermissionAppFile::running()
{
    return fromUrl(QUrl::fromLocalFile(QCoreApplication::applicationFilePath()));
}

bool AppDragGesture::move(QPoint at, bool hasApp)
{
    if (!hasApp || !m_start)
        return false;
    // The straight-line distance counts: a move by (2, 2) is about 2.8 and waits, one by (3, 0)
    // starts the drag.
    const QPoint d = at - *m_start;
    if (std::hypot(double(d.x()), double(d.y())) < kThreshold)
        return false;
    m_start.reset();
    return true;
}

AppDragView::AppDragView(QWidget* parent) : QWidget(parent)
{
    setCursor(Qt::OpenHandCursor);
}

QMimeData* AppDragView::mimeData(const PermissionAppFile& app)
{
    auto* data = new QMimeData;
    data->setUrls({app.url});
    return data;
}

void AppDragView::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return QWidget::mousePressEvent(event);
    m_gesture.press(event->position().toPoint());
    event->accept();
}

void AppDragView::mouseReleaseEvent(QMouseEvent* event)
{
    m_gesture.release();
    event->accept();
}

void AppDragView::mouseMoveEvent(QMouseEvent* event)
{
    const QPoint at = event->position().toPoint();
    if (!m_gesture.move(at, m_app.has_value()))
        return;
    auto* drag = new QDrag(this);
    drag->setMimeData(mimeData(*m_app));
    const QPixmap image = m_app->icon.pixmap(QSize(48, 48));
    if (!image.isNull()) {
        drag->setPixmap(image);
        drag->setHotSpot(QPoint(24, 24));
    }
    runDrag(drag);
}

void AppDragView::runDrag(QDrag* drag)
{
    drag->exec(Qt::CopyAction, Qt::CopyAction);
    drag->deleteLater();
}

} // namespace molvik
