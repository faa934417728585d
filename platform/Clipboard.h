#pragma once

#include <QImage>
#include <QString>

namespace molvik {

// The desktop's clipboard, for handing the user a link or a picture.
class Clipboard {
public:
    virtual ~Clipboard() = default;
    // Replaces whatever the clipboard held with the text alone, as plain text.
    virtual void setText(const QString& text) = 0;
    // Replaces whatever the clipboard held with the picture alone.
    virtual void setImage(const QImage& image) = 0;
};

} // namespace molvik
