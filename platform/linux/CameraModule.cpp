/*
 * Forwards open() to a camera source that a factory function in a shared library makes on first
 * use. The source is kept for later calls, while a failed load is not remembered, so the next
 * open() tries again.
 */
#include "platform/linux/CameraModule.h"

#include "platform/Log.h"

#include <QLibrary>

namespace molvik {

MOLVIK_LOGGING_CATEGORY(lcCameraModule, "Camera")

ModuleCameraSource::ModuleCameraSource(Clock& clock, QString path) : m_clock(clock), m_path(std::move(path)) {}

// The module stays loaded: Qt keeps types and plugins of it to the end.
ModuleCameraSource::~ModuleCameraSource() = default;

CameraSource* ModuleCameraSource::loaded()
{
    if (m_source)
        return m_source.get();
    QLibrary module(m_path);
    using Make = CameraSource* (*)(Clock*);
    // resolve() loads the library if needed and gives null both for a library that fails to load
    // and for a missing symbol.
    if (const auto make = reinterpret_cast<Make>(module.resolve("molvik_camera_source")))
        m_source.reset(make(&m_clock));
    else
        qCWarning(lcCameraModule) << "Cannot load the camera module:" << module.errorString();
    return m_source.get();
}

QCoro::Task<std::shared_ptr<CameraTap>> ModuleCameraSource::open(QSize preferred)
{
    CameraSource* source = loaded();
    if (!source)
        throw CameraUnavailable(CameraUnavailable::Reason::failed);
    co_return co_await source->open(preferred);
}

} // namespace molvik
