#include "platform/linux/QtClipboard.h"

#include "platform/UriList.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

namespace molvik {

QtClipboard::QtClipboard()
{
    // Qt announces our own changes and another owner taking the clipboard
    // alike; the desktop keeps no counter of its own.
    if (QClipboard* clipboard = QGuiApplication::clipboard())
        connect(clipboard, &QClipboard::changed, this, [this](QClipboard::Mode mode) {
            if (mode == QClipboard::Clipboard)
                ++m_count;
        });
}

void QtClipboard::setText(const QString& text)
{
    if (QClipboard* clipboard = QGuiApplication::clipboard()) {
        clipboard->clear();
        clipboard->setText(text);
    }
}

void QtClipboard::setImage(const QImage& image)
{
    if (QClipboard* clipboard = QGuiApplication::clipboard()) {
        clipboard->clear();
        clipboard->setImage(image);
    }
}

namespace {

const QString kUriList = QStringLiteral("text/uri-list");

// Hands the data to the clipboard; false when the desktop did not take it
// (the selection owner could not be set), which leaves another owner's data.
bool offer(QMimeData* data)
{
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (!clipboard) {
        delete data;
        return false;
    }
    clipboard->clear();
    clipboard->setMimeData(data);
    return clipboard->mimeData() == data;
}

} // namespace

void QtClipboard::setSecretText(const QString& text)
{
    auto* data = new QMimeData;
    data->setText(text);
    // The hint clipboard managers of both desktops honour.
    data->setData(QStringLiteral("x-kde-passwordManagerHint"), QByteArrayLiteral("secret"));
    offer(data);
}

std::optional<QList<QUrl>> QtClipboard::fileList() const
{
    QClipboard* clipboard = QGuiApplication::clipboard();
    const QMimeData* data = clipboard ? clipboard->mimeData() : nullptr;
    if (!data || !data->hasFormat(kUriList))
        return std::nullopt;
    return urilist::parse(data->data(kUriList));
}

bool QtClipboard::setFileList(const QList<QUrl>& files)
{
    auto* data = new QMimeData;
    data->setData(kUriList, urilist::format(files));
    // GNOME's file managers paste only what they find here.
    QByteArray gnome = "copy";
    for (const QUrl& url : files)
        gnome += '\n' + url.toEncoded();
    data->setData(QStringLiteral("x-special/gnome-copied-files"), gnome);
    return offer(data);
}

void QtClipboard::clear()
{
    if (QClipboard* clipboard = QGuiApplication::clipboard())
        clipboard->clear();
}

} // namespace molvik
