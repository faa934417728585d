#pragma once

#include "platform/Clipboard.h"

#include <QImage>
#include <QStringList>

#include <functional>

namespace molvik::test {

// Keeps every text and picture put on the clipboard, the latest last.
class FakeClipboard final : public Clipboard {
public:
    void setText(const QString& text) override
    {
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
    quint64 changeCount() const override { return count; }
    void clear() override
    {
        current.clear();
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
    // Called after each text is set, as another application might react.
    std::function<void(const QString&)> onSet;
};

} // namespace molvik::test
