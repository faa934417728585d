#include "edit/ScreenText.h"

#include <tesseract/capi.h>

#include <QStringList>

#include <array>

namespace molvik {

ScreenText::ScreenText()
{
    TessBaseAPI* api = TessBaseAPICreate();
    if (!api)
        return;
    // Only the C interface is used: the library loads on first use, and
    // only plain function names can wait for it.
    // Word lists are loaded at start or never, so they are refused here.
    std::array<char*, 2> names{const_cast<char*>("load_system_dawg"), const_cast<char*>("load_freq_dawg")};
    std::array<char*, 2> values{const_cast<char*>("0"), const_cast<char*>("0")};
    if (TessBaseAPIInit4(api, nullptr, "eng", tesseract::OEM_LSTM_ONLY, nullptr, 0, names.data(), values.data(), names.size(),
                         false) != 0) {
        TessBaseAPIDelete(api);
        return;
    }
    TessBaseAPISetPageSegMode(api, tesseract::PSM_AUTO);
    m_api = api;
}

ScreenText::~ScreenText()
{
    if (m_api) {
        TessBaseAPIEnd(m_api);
        TessBaseAPIDelete(m_api);
    }
}

QString ScreenText::read(const QImage& image)
{
    if (!m_api || image.isNull())
        return {};
    const QImage rgb = image.convertToFormat(QImage::Format_RGB888);
    TessBaseAPISetImage(m_api, rgb.constBits(), rgb.width(), rgb.height(), 3, int(rgb.bytesPerLine()));
    // Screens carry no resolution; this keeps Tesseract from guessing aloud.
    TessBaseAPISetSourceResolution(m_api, 96);
    QStringList lines;
    if (TessBaseAPIRecognize(m_api, nullptr) == 0) {
        if (TessResultIterator* it = TessBaseAPIGetIterator(m_api)) {
            TessPageIterator* page = TessResultIteratorGetPageIterator(it);
            do {
                char* text = TessResultIteratorGetUTF8Text(it, tesseract::RIL_TEXTLINE);
                if (!text)
                    continue;
                const QString line = QString::fromUtf8(text).simplified();
                TessDeleteText(text);
                if (!line.isEmpty())
                    lines << line;
            } while (TessPageIteratorNext(page, tesseract::RIL_TEXTLINE));
            TessResultIteratorDelete(it);
        }
    }
    TessBaseAPIClear(m_api);
    return lines.join(QStringLiteral(" | "));
}

} // namespace molvik
