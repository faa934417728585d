/*
 * Writes a small real movie of 30 frames through the recorder's own MovieWriter, for fakes that
 * must leave a playable file.
 */
#include "capture/tests/FakeStream.h"

#include "capture/MovieWriter.h"

#include <QImage>

namespace molvik::test {

void writeSampleMovie(const QString& path)
{
    MovieWriter::Settings settings;
    settings.source = settings.size = QSize(64, 48);
    settings.threads = 1;
    MovieWriter writer(path, settings);
    QImage picture(settings.source, QImage::Format_RGB32);
    for (int frame = 0; frame < 30; ++frame) {
        // Each frame gets its own colour: red climbs to 232, blue falls to 84.
        picture.fill(qRgb(frame * 8, 40, 200 - frame * 4));
        writer.addPicture(picture.constBits(), int(picture.bytesPerLine()), frame, true);
    }
    writer.finish();
}

} // namespace molvik::test
