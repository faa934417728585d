#pragma once

#include "platform/Clipboard.h"

#include <QObject>

namespace molvik {

// The X11 or Wayland clipboard through Qt; the application serves it while
// it runs.
class QtClipboard final : public QObject, public Clipboard {
    Q_OBJECT
public:
    QtClipboard();
    void setText(const QString& text) override;
    void setImage(const QImage& image) override;
    void setSecretText(const QString& text) override;
    std::optional<QList<QUrl>> fileList() const override;
    bool setFileList(const QList<QUrl>& files) override;
    quint64 changeCount() const override { return m_count; }
    void clear() override;

private:
    quint64 m_count = 0;
};

} // namespace molvik
