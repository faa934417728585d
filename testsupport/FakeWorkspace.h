#pragma once

#include "platform/Workspace.h"

#include <QList>
#include <QStringList>

namespace molvik::test {

// Remembers what it was asked to show or open.
class FakeWorkspace final : public Workspace {
public:
    void reveal(const QString& file) override { revealed << file; }
    void open(const QUrl& url) override { opened << url; }
    QStringList revealed;
    QList<QUrl> opened;
};

} // namespace molvik::test
