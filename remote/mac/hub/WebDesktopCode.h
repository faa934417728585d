#pragma once

#include "remote/protocol/RemoteMac.h"

#include <QDialog>
#include <QImage>

#include <optional>

namespace molvik {

class Clipboard;
class FileManager;

// The sheet that shows a web-route computer's address as a QR code, to be
// opened on a phone or tablet by its camera.
class WebDesktopCode : public QDialog {
    Q_OBJECT
public:
    // The sheet's code area, whatever the image's own size.
    static constexpr int kShownSide = 196;
    static constexpr int kMargin = 4; // modules of white around the code
    static constexpr int kScale = 6;  // pixels per module

    WebDesktopCode(const RemoteMac& mac, Clipboard* clipboard, FileManager* files, QWidget* parent = nullptr);

    // The code of the computer's web address (its UTF-8 bytes as 8-bit
    // data, level M) with the margin, each module kScale pixels square;
    // none for another route or when no code could be made.
    static std::optional<QImage> code(const RemoteMac& mac);
};

} // namespace molvik
