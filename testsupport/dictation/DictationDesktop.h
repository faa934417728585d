#pragma once

#include "voice/tests/InsertionDesktop.h"

#include <QString>

namespace molvik::test {

// Speaks text into a WAV file with espeak-ng; empty on success, else what
// went wrong.
QString speakInto(const QString& wavPath, const QString& text);

// A take dictated on a desktop of its own through the real backends: the
// probe watches the hold key, XTEST holds it while the speech plays into
// the test sound server's microphone, then lets go. Needs the server named
// in MOLVIK_SOUND_SERVER (and PULSE_SERVER, for pactl).
class DictationDesktop {
public:
    // An empty helper and model: the live recogniser alone.
    struct Recogniser {
        QString helper;
        QString model;
    };
    struct Take {
        // Empty when the take ran; otherwise the step that failed.
        QString problem;
        QString feedback;
        // The field once the take settled; atNs 0 when it never changed.
        InsertionDesktop::FieldText field;
        // When the key was let go (monotonic ns, as the field's times).
        qint64 releaseNs = 0;
    };

    // Empty when the desktop runs; otherwise what did not start.
    const QString& problem() const { return m_desktop.problem(); }

    // Opens the field with the user's text and caret, then holds the key
    // while wav plays; the field is read until settleMs after the inserted
    // words reach it.
    Take dictate(const QString& wav, const QString& fieldText, int caret, const Recogniser& recogniser = {},
                 int settleMs = 2000);

private:
    // A microphone made of the server's speech sink, for the time of the
    // desktop: dictation rightly refuses the monitor itself.
    struct Microphone {
        Microphone();
        ~Microphone();
        QString module;
    };
    Microphone m_microphone;
    InsertionDesktop m_desktop;
};

} // namespace molvik::test
