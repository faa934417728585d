#pragma once

#include <QImage>
#include <QList>
#include <QString>
#include <QUrl>

#include <optional>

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
    // Text that clipboard managers are asked to keep out of their history
    // (a password or a one-time link), otherwise as setText.
    virtual void setSecretText(const QString& text) = 0;
    // The files another program copied (text/uri-list), in order and as
    // written; none when the clipboard holds no list.
    virtual std::optional<QList<QUrl>> fileList() const = 0;
    // Replaces whatever the clipboard held with a list of files for a file
    // manager to paste; false when the desktop refused it.
    virtual bool setFileList(const QList<QUrl>& files) = 0;
    // Counts every change of the clipboard's contents, ours and other
    // applications', so a paste can tell that nobody replaced its text.
    virtual quint64 changeCount() const = 0;
    // Empties the clipboard.
    virtual void clear() = 0;
};

} // namespace molvik
