/*
 * Runs a narration file through a voice effect into a new file of the same length, aligned with
 * the source. process() checks the paths, opens the source, prepares the effect and turns its
 * latency into a frame count; render() then streams blocks into a temporary file, which is closed
 * and moved to the output name. The stop flag is polled along the way, and failures leave by
 * exception. Until the move, the work exists only under the temporary name.
 */
#include "capture/VoiceIsolation.h"

#include "capture/AudioFile.h"
#include "capture/CaptureProblem.h"
#include "platform/Files.h"

#include <QFile>
#include <QFileInfo>
#include <QUuid>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <system_error>
#include <vector>

namespace molvik::VoiceIsolation {
namespace {

[[noreturn]] void failure()
{
    throw CaptureProblem(kFailure);
}

void checkStop(const std::atomic_bool& stop)
{
    if (stop.load())
        throw CaptureCancelled();
}

// Pushes the whole source through the prepared effect into the destination:
// the first delay frames of output are dropped and silence follows the source
// until as many frames came out as went in.
void render(VoiceEffect& effect, AudioFile& source, AudioFile& destination, int block, long long delay,
            const std::atomic_bool& stop)
{
    const int channels = source.channels();
    std::vector<float> interleaved(size_t(block) * size_t(channels));
    std::vector<std::vector<float>> in(static_cast<size_t>(channels), std::vector<float>(static_cast<size_t>(block)));
    std::vector<std::vector<float>> out(static_cast<size_t>(channels), std::vector<float>(static_cast<size_t>(block)));
    std::vector<const float*> inputs;
    std::vector<float*> outputs;
    for (int c = 0; c < channels; ++c) {
        inputs.push_back(in[size_t(c)].data());
        outputs.push_back(out[size_t(c)].data());
    }

    const long long total = source.frames();
    // With 10000 frames, a delay of 1000 and blocks of 4096, the loop runs at 0, 4096 and 8192 and
    // writes 3096, 4096 and 2808 frames, 10000 in all.
    const long long end = total + delay;
    for (long long p = 0; p < end; p += block) {
        checkStop(stop);
        const long long n = std::clamp(total - p, 0LL, (long long)block);
        if (n > 0 && source.read(interleaved.data(), n) != n)
            failure();
        for (int c = 0; c < channels; ++c) {
            float* channel = in[size_t(c)].data();
            for (long long i = 0; i < n; ++i)
                channel[i] = interleaved[size_t(i * channels + c)];
            // The buffers are reused, so this also wipes the previous block's samples; past the
            // source's end n is 0 and the whole block is silence.
            std::fill(channel + n, channel + block, 0.0f);
        }
        if (!effect.process(inputs.data(), outputs.data(), block))
            failure();
        const long long skip = std::max(delay - p, 0LL);
        const long long upto = std::min(end - p, (long long)block);
        const long long count = upto - skip;
        // A block wholly within the delay has nothing to write: a delay of 5000 gives -904 for the
        // first.
        if (count < 1)
            continue;
        for (int c = 0; c < channels; ++c) {
            const float* channel = out[size_t(c)].data() + skip;
            for (long long i = 0; i < count; ++i)
                interleaved[size_t(i * channels + c)] = channel[i];
        }
        destination.write(interleaved.data(), count);
    }
}

} // namespace

long long delayFrames(double latency, double sampleRate)
{
    // NaN would pass both comparisons, hence the separate finite test.
    if (!std::isfinite(latency) || latency < 0 || latency > kLatencyLimit)
        failure();
    return std::llround(latency * sampleRate);
}

void process(const QString& input, const QString& output, const VoiceEffectFactory& makeEffect,
             const std::atomic_bool& stop)
{
    checkStop(stop);
    const QFileInfo target(output);
    // exists() follows links and is false for a dangling one, so links are tested separately.
    if (!input.startsWith(QLatin1Char('/')) || !output.startsWith(QLatin1Char('/')) ||
        target.suffix().toLower() != QLatin1String("caf") || target.exists() || target.isSymLink())
        failure();

    AudioFile source = AudioFile::openRead(input);
    if (source.frames() < 1 || source.channels() < 1 || source.channels() > 2)
        failure();
    std::unique_ptr<VoiceEffect> effect = makeEffect ? makeEffect() : nullptr;
    if (!effect || !effect->prepare(source.sampleRate(), source.channels(), kBlock))
        failure();
    const std::optional<double> latency = effect->latency();
    if (!latency)
        failure();
    const long long delay = delayFrames(*latency, source.sampleRate());

    // Placed in the output's own directory, so the final move is a rename within that directory
    // and not a copy.
    const QString temporary =
        target.absolutePath() + QLatin1Char('/') + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper() +
        QStringLiteral(".caf");
    // Removed on every way out; after the move there is nothing left.
    struct Leftover {
        QString path;
        ~Leftover() { QFile::remove(path); }
    } leftover{temporary};
    // Declared after leftover and therefore destroyed before it, so the file object is gone when
    // the path is removed.
    AudioFile destination = AudioFile::create(temporary, source.sampleRate(), source.channels());
    render(*effect, source, destination, kBlock, delay, stop);
    destination.close();
    checkStop(stop);
    if (renameNoReplace(QFile::encodeName(temporary).constData(), QFile::encodeName(output).constData()) != 0)
        throw std::system_error(errno, std::generic_category(), "Couldn’t move the isolated narration");
}

} // namespace molvik::VoiceIsolation
