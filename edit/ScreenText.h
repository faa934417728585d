#pragma once

#include <QImage>
#include <QString>

namespace tesseract {
class TessBaseAPI;
}

namespace molvik {

// Reads the text shown in stills: Tesseract's LSTM engine with its English
// model, its dictionaries off so that names and code on screen are read as
// they are written. One reader serves one thread; made once per batch, since
// loading the model costs far more than reading one still.
class ScreenText {
public:
    ScreenText();
    ~ScreenText();
    ScreenText(const ScreenText&) = delete;
    ScreenText& operator=(const ScreenText&) = delete;

    // Whether the model loaded; a reader without it reads nothing.
    bool ready() const { return m_api != nullptr; }
    // The lines found, in reading order, joined with " | "; empty when there
    // are none or reading fails.
    QString read(const QImage& image);

private:
    tesseract::TessBaseAPI* m_api = nullptr;
};

} // namespace molvik
