// The camera module's entry (see platform/linux/CameraModule.h).
#include "platform/linux/CameraModule.h"
#include "platform/linux/QtCameraSource.h"

extern "C" __attribute__((visibility("default"))) molvik::CameraSource* molvik_camera_source(molvik::Clock* clock)
{
    return new molvik::QtCameraSource(*clock);
}
