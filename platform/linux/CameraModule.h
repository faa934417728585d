#pragma once

#include "platform/CameraSource.h"

#include <QString>

#include <memory>

namespace molvik {

// The camera backend (QtCameraSource) lives in a module of its own, loaded
// when a camera is first opened: Qt Multimedia brings the sound server's
// library and its codecs, which the program's start has no use for.
class ModuleCameraSource final : public CameraSource {
public:
    // path: the module (installed beside the program's libraries).
    ModuleCameraSource(Clock& clock, QString path);
    ~ModuleCameraSource() override;

    // Throws CameraUnavailable (failed) when the module cannot be loaded.
    QCoro::Task<std::shared_ptr<CameraTap>> open(QSize preferred = {}) override;

private:
    CameraSource* loaded();

    Clock& m_clock;
    QString m_path;
    std::unique_ptr<CameraSource> m_source;
};

} // namespace molvik

// The module's one entry: a new camera source on clock, owned by the caller.
extern "C" molvik::CameraSource* molvik_camera_source(molvik::Clock* clock);
