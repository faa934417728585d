#pragma once

#include "platform/Clipboard.h"

#include <QImage>
#include <QStringList>
#include <QUrl>

#include <functional>

namespace molvik::test {

// Keeps every text and picture put on the clipboard, the latest last.
class FakeClipboard final : public Clipboard {
public:
    void setText(const QString& text) override
    {
        secret = false;
        files.reset();
        texts.append(text);
        current = text;
        ++count;
        if (onSet)
            onSet(text);
    }
    void setImage(const QImage& image) override
    {
        images.append(image);
        current.clear();
        ++count;
    }
    void setSecretText(const QString& text) override
    {
        setText(text);
        secret = true;
    }
    std::optional<QList<QUrl>> fileList() const override { return files; }
    bool setFileList(const QList<QUrl>& list) override
    {
        if (refuseFiles)
            return false;
        files = list;
        current.clear();
        ++count;
        return true;
    }
    quint64 changeCount() const override { return count; }
    void clear() override
    {
        current.clear();
        files.reset();
        ++count;
        ++clears;
    }
    // Another application takes the clipboard.
    void replaceByOther(const QString& text)
    {
        current = text;
        ++count;
    }
    QString text() const { return texts.isEmpty() ? QString() : texts.constLast(); }
    QStringList texts;
    QList<QImage> images;
    // What the clipboard holds now.
    QString current;
    quint64 count = 0;
    int clears = 0;
    // The last text was given as a secret.
    bool secret = false;
    // The file list it holds, as another program or we put it there.
    std::optional<QList<QUrl>> files;
    bool refuseFiles = false;
    // Called after each text is set, as another application might react.
    std::function<void(const QString&)> onSet;
};

} // namespace molvik::test
