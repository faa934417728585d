/*
 * Answers a request for one output frame: it looks up the images of the tracks the instruction
 * names, has them drawn into a picture the request supplies, and finishes the request with that
 * picture or an error.
 */
#include "edit/FrameCompositor.h"

namespace molvik {

std::vector<int> RenderInstruction::requiredSourceTrackIDs() const
{
    std::vector<int> ids{m_track};
    if (m_camera)
        ids.push_back(*m_camera);
    return ids;
}

void FrameCompositor::startRequest(CompositionRequest& request) const
{
    const auto* instruction = dynamic_cast<const RenderInstruction*>(request.instruction);
    QImage buffer = instruction && request.newPixelBuffer ? request.newPixelBuffer() : QImage();
    const QSizeF size = instruction ? instruction->frames().art().size : QSizeF();
    if (!instruction || buffer.isNull() || buffer.size() != size.toSize() || buffer.depth() != 32) {
        request.finish(std::make_exception_ptr(EditIssue(QStringLiteral("Couldn’t allocate a video frame."))));
        return;
    }
    const auto frameOf = [&](int track) -> const QImage* {
        return request.sourceFrame ? request.sourceFrame(track) : nullptr;
    };
    const QImage* source = frameOf(instruction->track());
    const QImage* presenter = instruction->camera() ? frameOf(*instruction->camera()) : nullptr;
    // A missing frame is passed on as null, and what the drawing throws ends up in the request,
    // not in the caller.
    try {
        instruction->frames().frame(request.time, source, presenter, buffer);
    } catch (...) {
        request.finish(std::current_exception());
        return;
    }
    request.finish(std::move(buffer));
}

} // namespace molvik
