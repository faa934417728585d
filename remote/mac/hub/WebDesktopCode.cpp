/*
 * Encodes a computer's web address as a QR image and lays out a window-modal sheet around it. The
 * constructor calls the static code() and adds the picture and its hint only when an image came
 * back. The address text, the share menu and Done depend on webURL() alone, so they still appear
 * when encoding failed. Both paths take the fully encoded form of that URL, so the scanned, shown
 * and copied addresses agree.
 */
#include "remote/mac/hub/WebDesktopCode.h"

#include "platform/Clipboard.h"
#include "platform/FileManager.h"
#include "platform/Look.h"
#include "platform/Symbols.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include <qrencode.h>

#include <cstring>
#include <memory>

namespace molvik {

namespace {

// Draws the code stretched to its square with hard module edges.
class CodeImage final : public QWidget {
public:
    // The widget's size is fixed while the image's side depends on the address, so paintEvent
    // scales it: a 198-pixel image is drawn into 196.
    CodeImage(QImage image, QWidget* parent) : QWidget(parent), m_image(std::move(image))
    {
        setObjectName(QStringLiteral("webCode"));
        setFixedSize(WebDesktopCode::kShownSide, WebDesktopCode::kShownSide);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
        painter.drawImage(rect(), m_image);
    }

private:
    QImage m_image;
};

} // namespace

std::optional<QImage> WebDesktopCode::code(const RemoteMac& mac)
{
    if (mac.route() != RemoteMacRoute::web)
        return std::nullopt;
    const std::optional<QUrl> url = mac.webURL();
    if (!url)
        return std::nullopt;
    // The fully encoded form is plain ASCII, with other characters escaped, so a scanner need not
    // guess a character set.
    const QByteArray message = url->toString(QUrl::FullyEncoded).toUtf8();
    // Version 0 lets the library pick the smallest code that fits, and it returns null when the
    // data cannot be encoded. The unique_ptr frees the code with the library's own function on
    // every return below.
    const std::unique_ptr<QRcode, decltype(&QRcode_free)> qr(
        QRcode_encodeData(int(message.size()), reinterpret_cast<const unsigned char*>(message.constData()), 0,
                          QR_ECLEVEL_M),
        &QRcode_free);
    if (!qr || qr->width <= 0)
        return std::nullopt;
    const int modules = qr->width;
    const int side = (modules + 2 * kMargin) * kScale;
    QImage image(side, side, QImage::Format_Grayscale8);
    image.fill(255);
    for (int y = 0; y < modules; ++y) {
        for (int x = 0; x < modules; ++x) {
            // The lowest bit of each byte is the module's colour.
            if (!(qr->data[y * modules + x] & 1))
                continue;
            // Module 0 starts after the margin, at pixel 4 * 6 = 24, and covers pixels 24 to 29.
            const int left = (x + kMargin) * kScale;
            const int top = (y + kMargin) * kScale;
            // One byte is one pixel in this format, so memset can paint a run of kScale pixels.
            // scanLine finds each row because QImage pads rows to four bytes: 198 pixels take 200
            // bytes.
            for (int row = top; row < top + kScale; ++row)
                std::memset(image.scanLine(row) + left, 0, kScale);
        }
    }
    return image;
}

WebDesktopCode::WebDesktopCode(const RemoteMac& mac, Clipboard* clipboard, FileManager* files, QWidget* parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("webDesktopCode"));
    setWindowModality(Qt::WindowModal);
    setWindowTitle(QStringLiteral("QR code"));
    look::applyDark(this);
    setFixedWidth(358);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(14);
    column->setSizeConstraint(QLayout::SetFixedSize);

    QLabel* title = look::label(QStringLiteral("Open on iPhone or iPad"), this, 17, QFont::Bold, Qt::white);
    column->addWidget(title, 0, Qt::AlignHCenter);

    if (std::optional<QImage> image = code(mac)) {
        column->addWidget(new CodeImage(std::move(*image), this), 0, Qt::AlignHCenter);
        QLabel* hint = look::label(QStringLiteral("Scan with Camera to open this address. Sign in on the other device."),
                                   this, 13, QFont::Normal, look::quiet(), true);
        hint->setObjectName(QStringLiteral("scanHint"));
        hint->setAlignment(Qt::AlignHCenter);
        column->addWidget(hint);
    }

    if (const std::optional<QUrl> url = mac.webURL()) {
        const QString text = url->toString(QUrl::FullyEncoded);
        QLabel* address = look::label(text, this, 13, QFont::Normal, Qt::white, true);
        address->setObjectName(QStringLiteral("webAddress"));
        address->setAlignment(Qt::AlignHCenter);
        address->setTextInteractionFlags(Qt::TextSelectableByMouse);
        column->addWidget(address);

        auto* row = new QHBoxLayout;
        row->setSpacing(8);
        auto* share = new QPushButton(Symbols::icon(QStringLiteral("square.and.arrow.up"), Qt::white),
                                      QStringLiteral("Share link"), this);
        share->setObjectName(QStringLiteral("shareLink"));
        // No share menu on this desktop: the link goes to the clipboard or the browser.
        auto* menu = new QMenu(share);
        QAction* copy = menu->addAction(QStringLiteral("Copy link"));
        QAction* open = menu->addAction(QStringLiteral("Open in browser"));
        // The menu acts long after the constructor has returned, so its handlers hold copies of
        // the link and the text.
        const QUrl link = *url;
        // The clipboard and file manager are kept as bare pointers and tested only for null, so
        // they must outlive the sheet. With the sheet as context, the connection ends when it is
        // destroyed.
        connect(copy, &QAction::triggered, this, [clipboard, text] {
            if (clipboard)
                clipboard->setText(text);
        });
        connect(open, &QAction::triggered, this, [files, link] {
            if (files)
                files->openLink(link);
        });
        share->setMenu(menu);
        row->addWidget(share);
        row->addStretch(1);
        auto* done = new QPushButton(QStringLiteral("Done"), this);
        done->setObjectName(QStringLiteral("done"));
        // The sheet has no result to accept, so Done closes it the same way Escape does.
        connect(done, &QPushButton::clicked, this, &QDialog::reject);
        row->addWidget(done);
        column->addLayout(row);
    }
}

} // namespace molvik
