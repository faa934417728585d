#pragma once

class QWidget;

namespace molvik {

// Keeps a top-level window above ordinary windows on every workspace, beside
// full-screen windows too. Call before the window is first shown; where the
// window system has no such thing, the window only stays on top.
void floatOnEveryWorkspace(QWidget* window);

} // namespace molvik
