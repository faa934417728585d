#pragma once

#include "app/pages/QuietPage.h"

namespace molvik {

class Studio;

// The Capture page. Recording is not available yet; the page says so.
class CapturePage : public QuietPage {
    Q_OBJECT
public:
    explicit CapturePage(Studio& studio, QWidget* parent = nullptr);
};

} // namespace molvik
