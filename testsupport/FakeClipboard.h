#pragma once

#include "platform/Clipboard.h"

#include <QStringList>

namespace molvik::test {

// Keeps every text put on the clipboard, the latest last.
class FakeClipboard final : public Clipboard {
public:
    void setText(const QString& text) override { texts.append(text); }
    QString text() const { return texts.isEmpty() ? QString() : texts.constLast(); }
    QStringList texts;
};

} // namespace molvik::test
