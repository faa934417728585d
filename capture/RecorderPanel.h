#pragma once

#include <QObject>

#include <functional>
#include <optional>

class QLabel;
class QWidget;

namespace molvik {

// The floating recording-controls strip. It shows while the central model
// says it should.
class RecorderPanel : public QObject {
    Q_OBJECT
public:
    // What the strip needs of the central model, installed by it.
    struct Host {
        std::function<bool()> showsRecorder;
        std::function<void()> stop;
        // The digit a countdown shows now; none when no countdown runs.
        std::function<std::optional<int>()> countdown;
        // The shell's countdown view for a digit, made inside the strip.
        std::function<QWidget*(int digit, QWidget* parent)> countdownIndicator;
    };

    explicit RecorderPanel(Host studio, QObject* parent = nullptr);
    ~RecorderPanel() override;

    QWidget* panel() const { return m_panel; }
    // Shows the strip when showsRecorder answers true, hides it otherwise;
    // during a countdown it carries the countdown view of the current digit.
    void update();

private:
    void syncCountdown();

    Host m_studio;
    QWidget* m_panel = nullptr;
    QWidget* m_countdown = nullptr;
    std::optional<int> m_digit;
};

} // namespace molvik
