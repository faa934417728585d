#pragma once

#include "platform/Clipboard.h"

#include <QImage>
#include <QStringList>

namespace molvik::test {

// Keeps every text and picture put on the clipboard, the latest last.
class FakeClipboard final : public Clipboard {
public:
    void setText(const QString& text) override { texts.append(text); }
    void setImage(const QImage& image) override { images.append(image); }
    QString text() const { return texts.isEmpty() ? QString() : texts.constLast(); }
    QStringList texts;
    QList<QImage> images;
};

} // namespace molvik::test
