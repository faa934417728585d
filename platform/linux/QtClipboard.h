#pragma once

#include "platform/Clipboard.h"

namespace molvik {

// The X11 or Wayland clipboard through Qt; the application serves it while
// it runs.
class QtClipboard final : public Clipboard {
public:
    void setText(const QString& text) override;
    void setImage(const QImage& image) override;
};

} // namespace molvik
