#pragma once

#include "health/activity/ActivityQuitClient.h"
#include "health/activity/ActivityQuitTarget.h"

#include <QPushButton>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;

namespace molvik {

// The preferred button of the Activity tool: black semibold text on the
// accent colour, never cut or wrapped.
class ActivityPreferredButton : public QPushButton {
    Q_OBJECT
public:
    explicit ActivityPreferredButton(const QString& text, QWidget* parent = nullptr);
};

// Confirms a Quit or Force Quit in place of its owner's content: names the
// app with its id and process, warns about unsaved work, and makes Cancel
// the default. The request goes out once, when the user confirms; the owner
// hears one result and removes the confirmation itself.
class ActivityQuitConfirmation : public QWidget {
    Q_OBJECT
public:
    ActivityQuitConfirmation(ActivityQuitTarget target, ActivityQuitClient::Mode mode,
                             std::optional<ActivityQuitClient> client, std::function<void()> onCancel,
                             std::function<void(ActivityQuitClient::Result)> onResult, QWidget* parent = nullptr);

    // The action button's press.
    void confirm();
    bool submitted() const { return m_submitted; }

    QPushButton* actionButton() const { return m_action; }
    QPushButton* cancelButton() const { return m_cancel; }
    QString symbolName() const;

    // The client used when none is given; set by the application.
    static void setLiveClient(std::function<ActivityQuitClient()> make);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    ActivityQuitTarget m_target;
    ActivityQuitClient::Mode m_mode;
    std::optional<ActivityQuitClient> m_client;
    std::function<void()> m_onCancel;
    std::function<void(ActivityQuitClient::Result)> m_onResult;
    bool m_submitted = false;
    QPushButton* m_action = nullptr;
    QPushButton* m_cancel = nullptr;
};

} // namespace molvik
