/*
 * Produces screen pictures by arithmetic, so a test can work out what any area must look like.
 * still() paints an area and records it; a grabber starts from such a picture and then changes it
 * a little at each read. Atomics and a mutex cover the settings and records that a grabbing thread
 * may touch while the test runs.
 */
#pragma once

#include "platform/ScreenSource.h"

#include <QColor>

#include <atomic>
#include <mutex>
#include <stdexcept>
#include <vector>

namespace molvik::test {

// A screen of synthetic pictures: every pixel's colour follows from its
// position on the screen, and a grabber's picture gains a moving bar unless
// the screen is still.
class FakeScreenSource final : public ScreenSource {
public:
    std::vector<ScreenDisplay> screens;
    // displays() throws this sentence when set.
    QString failure;
    std::atomic<bool> unchanging{false};
    // What hidesOwnWindows() reports.
    bool hides = true;
    int displayReads = 0;
    // The window the last grabber was asked to keep.
    std::atomic<quint64> keptWindow{0};

    // Each channel keeps the low eight bits. For x 300 and y 2 that gives red 44, green 2 and blue
    // 58, from 2106.
    static QRgb pixel(int x, int y) { return qRgb(x & 0xff, y & 0xff, (x * 7 + y * 3) & 0xff); }

    std::vector<ScreenDisplay> displays() override
    {
        ++displayReads;
        if (!failure.isEmpty())
            throw std::runtime_error(failure.toStdString());
        return screens;
    }

    QImage still(const QRect& pixels) override
    {
        {
            // Only the list needs the lock, so it is released before the slow painting.
            std::lock_guard lock(m_mutex);
            m_stills.push_back(pixels);
        }
        QImage image(pixels.size(), QImage::Format_RGB32);
        // Colours use screen coordinates, not picture ones, so two overlapping areas agree where
        // they meet.
        for (int y = 0; y < pixels.height(); ++y)
            for (int x = 0; x < pixels.width(); ++x)
                image.setPixel(x, y, pixel(pixels.x() + x, pixels.y() + y));
        return image;
    }

    std::vector<QRect> stills() const
    {
        std::lock_guard lock(m_mutex);
        return m_stills;
    }

    std::unique_ptr<ScreenGrabber> grabber(const QRect& pixels, bool, quint64 kept) override
    {
        keptWindow = kept;
        // Building the grabber calls still(), so its area shows up in stills() too.
        return std::make_unique<Grabber>(*this, pixels);
    }
    bool hidesOwnWindows() const override { return hides; }

private:
    class Grabber final : public ScreenGrabber {
    public:
        Grabber(FakeScreenSource& source, const QRect& area) : m_source(source), m_image(source.still(area)) {}
        QSize size() const override { return m_image.size(); }
        Picture read() override
        {
            // The first read counts as changed even on a still screen, so the reader gets a full
            // picture to begin with.
            const bool changed = m_reads == 0 || !m_source.unchanging.load();
            if (changed && m_reads > 0) {
                // The bar moves eight columns a read and wraps: at width 100 the second read
                // paints column 8 and the fourteenth column 4. Earlier bars stay white. The
                // minimum of 1 avoids dividing by zero for an empty area.
                const int x = (m_reads * 8) % std::max(1, m_image.width());
                for (int y = 0; y < m_image.height(); ++y)
                    m_image.setPixel(x, y, qRgb(255, 255, 255));
            }
            ++m_reads;
            // The bytes still belong to this grabber: they go with it, and the next read may paint
            // over them.
            return Picture{m_image.constBits(), int(m_image.bytesPerLine()), changed};
        }

    private:
        FakeScreenSource& m_source;
        QImage m_image;
        int m_reads = 0;
    };

    mutable std::mutex m_mutex;
    std::vector<QRect> m_stills;
};

} // namespace molvik::test
