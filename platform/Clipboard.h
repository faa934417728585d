#pragma once

#include <QImage>
#include <QString>

namespace molvik {

// The desktop's clipboard, for handing the user a link, a picture or a
// dictation to paste.
class Clipboard {
public:
    virtual ~Clipboard() = default;
    // Replaces whatever the clipboard held with the text alone, as plain text.
    virtual void setText(const QString& text) = 0;
    // Replaces whatever the clipboard held with the picture alone.
    virtual void setImage(const QImage& image) = 0;
    // Counts every change of the clipboard's contents, ours and other
    // applications', so a paste can tell that nobody replaced its text.
    virtual quint64 changeCount() const = 0;
    // Empties the clipboard.
    virtual void clear() = 0;
};

} // namespace molvik
