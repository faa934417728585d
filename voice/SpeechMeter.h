#pragma once

#include <QWidget>

#include <optional>

namespace molvik {

class SpeechWaveform;

// Level bars over a waveform's history.
class SpeechMeter : public QWidget {
    Q_OBJECT
public:
    SpeechMeter(SpeechWaveform& waveform, int count, std::optional<double> previewTime = std::nullopt,
                QWidget* parent = nullptr);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    SpeechWaveform& m_waveform;
    int m_count;
};

} // namespace molvik
