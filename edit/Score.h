#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <stdexcept>
#include <vector>

// The background music of a rendered movie: one 32-beat loop per style,
// synthesised note by note into a 24 kHz stereo WAV. Deterministic: the same
// style always gives the same bytes.
namespace molvik::Score {

enum class Failure { invalidDuration, unknownStyle };

// A failed write of the loop's file, with the writer's reason.
class WriteError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

enum class Arrangement { tour, launch, lesson };

enum class Kit { kick, snare, hat, cymbal };

inline constexpr int kRate = 24000;

// One piece's synthesiser; its steps add into left and right.
class Synth {
public:
    explicit Synth(Arrangement arrangement);

    Arrangement arrangement() const { return arrangement_; }
    int64_t frames() const { return frames_; }
    double beat() const { return beat_; }
    const std::vector<double>& left() const { return left_; }
    const std::vector<double>& right() const { return right_; }

    void tour();
    void launch();
    void lesson();
    void rhythm();
    void space();
    void hit(Kit kit, double position, double gain, double pan);
    QByteArray encode() const;

    // The whole piece, as write() makes it.
    static QByteArray render(Arrangement arrangement);

private:
    enum class Voice { pad, swell, bass, lead, stab, piano };
    void note(Voice voice, int midi, double position, double beats, double seconds, double gainLeft, double gainRight);
    void panned(Voice voice, int midi, double position, double beats, double seconds, double gain, double pan);
    void mono(Voice voice, int midi, double position, double beats, double seconds, double level);
    int64_t frameAt(double position) const;

    Arrangement arrangement_;
    double beat_;
    int64_t frames_;
    std::vector<double> left_;
    std::vector<double> right_;
    uint32_t noise_ = 0xA47BC191u;
};

// Throws Failure before anything is written, or WriteError.
void write(const QString& style, double seconds, const QString& to);

} // namespace molvik::Score
