#pragma once

#include "edit/FrameInstruction.h"
#include "edit/MediaTime.h"

#include <QImage>

#include <exception>
#include <functional>
#include <optional>
#include <vector>

namespace molvik {

// What the composition engine knows of an instruction: the span it covers
// and the tracks whose frames it needs.
class CompositionInstruction {
public:
    virtual ~CompositionInstruction() = default;
    virtual MediaTimeRange timeRange() const = 0;
    virtual std::vector<int> requiredSourceTrackIDs() const = 0;
};

// The one instruction of a render: constants only, so any number of
// threads may draw from it at once.
class RenderInstruction final : public CompositionInstruction {
public:
    RenderInstruction(MediaTimeRange range, int track, std::optional<int> camera, FrameInstruction frames)
        : m_range(range), m_track(track), m_camera(camera), m_frames(std::move(frames))
    {
    }

    MediaTimeRange timeRange() const override { return m_range; }
    std::vector<int> requiredSourceTrackIDs() const override;

    static constexpr bool enablePostProcessing = false;
    static constexpr bool containsTweening = true;
    static constexpr int passthroughTrackID = 0;

    int track() const { return m_track; }
    std::optional<int> camera() const { return m_camera; }
    const FrameInstruction& frames() const { return m_frames; }

private:
    MediaTimeRange m_range;
    int m_track;
    std::optional<int> m_camera;
    FrameInstruction m_frames;
};

// The layouts of the pictures that pass between the engine and the
// compositor.
enum class PixelLayout { yuv420BiPlanarVideoRange, yuv420BiPlanarFullRange, bgra32 };

// One output frame the engine asks for. The compositor finishes it exactly
// once, with a picture or an error.
struct CompositionRequest {
    const CompositionInstruction* instruction = nullptr;
    MediaTime time;
    // The current frame of a track (32-bit, blue first), or null.
    std::function<const QImage*(int track)> sourceFrame;
    // The render context's next picture of the output size; null when none.
    std::function<QImage()> newPixelBuffer;

    std::optional<QImage> picture;
    std::exception_ptr error;

    void finish(QImage frame) { picture = std::move(frame); }
    void finish(std::exception_ptr failure) { error = std::move(failure); }
};

// The engine-facing side of the frame drawing: it answers each request
// synchronously on the asking thread and holds nothing but constants, so
// requests may run in parallel without a lock.
class FrameCompositor {
public:
    // What it takes, in order of preference.
    static std::vector<PixelLayout> sourcePixelLayouts()
    {
        return {PixelLayout::yuv420BiPlanarVideoRange, PixelLayout::yuv420BiPlanarFullRange, PixelLayout::bgra32};
    }
    static PixelLayout renderPixelLayout() { return PixelLayout::bgra32; }

    void renderContextChanged() const {}
    void startRequest(CompositionRequest& request) const;
};

} // namespace molvik
