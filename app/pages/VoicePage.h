#pragma once

#include "app/pages/QuietPage.h"

namespace molvik {

class Dictation;

// The Dictate page. Dictation cannot run here yet, so it says that.
class VoicePage : public QuietPage {
    Q_OBJECT
public:
    explicit VoicePage(Dictation& voice, QWidget* parent = nullptr);
};

} // namespace molvik
