#pragma once

#include <QObject>

#include <functional>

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
    };

    explicit RecorderPanel(Host studio, QObject* parent = nullptr);
    ~RecorderPanel() override;

    QWidget* panel() const { return m_panel; }
    // Shows the strip when showsRecorder answers true, hides it otherwise.
    void update();

private:
    Host m_studio;
    QWidget* m_panel = nullptr;
};

} // namespace molvik
