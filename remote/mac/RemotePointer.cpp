/*
 * A widget that takes no part in remote input: it reports no focus, refuses focus from the
 * toolbar, and its input handlers do nothing. As they do not call QWidget's versions, key and
 * mouse events stay accepted and do not pass to the parent.
 */
#include "remote/mac/RemotePointer.h"

namespace molvik {

RemotePointer::RemotePointer(QWidget* parent) : QWidget(parent) {}
RemotePointer::~RemotePointer() = default;

void RemotePointer::claimFocus() {}
bool RemotePointer::focused() const
{
    return false;
}
void RemotePointer::releaseFocus() {}
bool RemotePointer::focusFromToolbar(bool)
{
    return false;
}
void RemotePointer::releaseInput() {}
bool RemotePointer::event(QEvent* event)
{
    return QWidget::event(event);
}
void RemotePointer::keyPressEvent(QKeyEvent*) {}
void RemotePointer::keyReleaseEvent(QKeyEvent*) {}
void RemotePointer::mousePressEvent(QMouseEvent*) {}
void RemotePointer::mouseReleaseEvent(QMouseEvent*) {}
void RemotePointer::mouseMoveEvent(QMouseEvent*) {}
void RemotePointer::wheelEvent(QWheelEvent*) {}
void RemotePointer::focusOutEvent(QFocusEvent*) {}
void RemotePointer::hideEvent(QHideEvent*) {}

} // namespace molvik
