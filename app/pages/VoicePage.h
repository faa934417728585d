#pragma once

#include "voice/Dictation.h"

#include <QPushButton>
#include <QWidget>

#include <functional>

class QAbstractButton;
class QLabel;
class QPlainTextEdit;

namespace molvik {

class Clock;
class SpeechMeter;
class UserDefaults;

namespace voicePage {

// The hold button's words while listening: the closing countdown in the
// last minute, else how this take ends.
QString listeningHint(int elapsedSeconds, bool holding, const QString& activityLabel);
// The empty draft's placeholder.
QString placeholder(bool command);
// The status line under the draft. usesPack: the speech helper will write
// the text.
QString status(Dictation::Phase phase, const QString& activityLabel, const QString& feedback, bool usesPack);
// The hold button's label in every phase but listening.
QString holdLabel(Dictation::Phase phase, bool command);
bool restoreShown(const QString& original, const QString& text);

// What stands under the hold-key switch.
enum class ReadinessLine { setUpButton, hint, hintWithRecheck, readyHint };
ReadinessLine readinessLine(FnReadiness readiness);

} // namespace voicePage

// A button that records while it is held: one press starts one take, and
// lifting the pointer anywhere ends it. Its accessible press toggles.
class HoldButton : public QPushButton {
    Q_OBJECT
public:
    explicit HoldButton(QWidget* parent = nullptr);

    std::function<void()> pressed;
    std::function<void()> released;
    // Listening fades the coral behind the meter.
    void setListening(bool value);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    bool m_listening = false;
};

// The Dictate page: the last take's draft on the left; the hold-key switch
// and its readiness, the quiet-speech switch, the voice settings, the mode
// and the hold button on the right.
class VoicePage : public QWidget {
    Q_OBJECT
public:
    VoicePage(Dictation& voice, Clock& clock, UserDefaults& defaults, QWidget* parent = nullptr);
    ~VoicePage() override;

    bool holding() const { return m_holding; }
    bool command() const { return m_command; }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void refresh();
    void setFnSwitch(bool value);
    void press();
    void lift();
    void toggle();
    void setCommand(bool value);
    void openSettings();

    Dictation& m_voice;
    Clock& m_clock;
    UserDefaults& m_defaults;
    bool m_holding = false;
    bool m_command = false;
    bool m_syncing = false;

    QPlainTextEdit* m_editor = nullptr;
    QPushButton* m_restore = nullptr;
    QPushButton* m_clear = nullptr;
    QPushButton* m_copy = nullptr;
    QLabel* m_status = nullptr;
    QAbstractButton* m_fnSwitch = nullptr;
    QPushButton* m_setUp = nullptr;
    QWidget* m_readinessRow = nullptr;
    QLabel* m_readyMark = nullptr;
    QLabel* m_hint = nullptr;
    QLabel* m_keyTip = nullptr;
    QPushButton* m_recheck = nullptr;
    QAbstractButton* m_whisper = nullptr;
    QPushButton* m_settings = nullptr;
    QPushButton* m_dictateMode = nullptr;
    QPushButton* m_commandMode = nullptr;
    QLabel* m_commandTip = nullptr;
    HoldButton* m_hold = nullptr;
    SpeechMeter* m_meter = nullptr;
    QLabel* m_holdIcon = nullptr;
    QLabel* m_holdText = nullptr;
    QWidget* m_sheet = nullptr;
};

} // namespace molvik
