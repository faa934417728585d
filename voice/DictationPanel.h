#pragma once

#include <QObject>

#include <functional>

class QLabel;
class QWidget;

namespace molvik {

class Dictation;

// The floating dictation panel: the running take's label while the
// controller asks for it.
class DictationPanel : public QObject {
    Q_OBJECT
public:
    DictationPanel(Dictation& voice, std::function<void(bool)> visibilityChanged, QObject* parent = nullptr);
    ~DictationPanel() override;

    QWidget* panel() const { return m_panel; }
    // Rebuilds for the current state; true shows at once, false hides
    // (nothing when already hidden).
    void update(bool show);
    // Takes the panel off screen at once.
    void dismiss();

private:
    Dictation& m_voice;
    std::function<void(bool)> m_visibilityChanged;
    QWidget* m_panel = nullptr;
    QLabel* m_label = nullptr;
};

} // namespace molvik
