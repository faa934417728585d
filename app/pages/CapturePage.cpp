#include "app/pages/CapturePage.h"

namespace molvik {

CapturePage::CapturePage(Studio&, QWidget* parent)
    : QuietPage(QStringLiteral("video"), QStringLiteral("Capture"),
                QStringLiteral("Screen recording is not available yet."), parent)
{
}

} // namespace molvik
