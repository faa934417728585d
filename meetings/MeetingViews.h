#pragma once

#include <QObject>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;

namespace molvik {

class MeetingCenter;

// The floating meeting panel; it follows the centre's display.
class MeetingPanel : public QObject {
    Q_OBJECT
public:
    explicit MeetingPanel(MeetingCenter& center, QObject* parent = nullptr);
    ~MeetingPanel() override;

    QWidget* panel() const { return m_panel; }
    // Shows the panel when the display is not hidden, hides it otherwise.
    void refresh();

private:
    MeetingCenter& m_center;
    QWidget* m_panel = nullptr;
    QLabel* m_text = nullptr;
};

// The meeting being recorded, shown in the main window.
class MeetingInProgress : public QWidget {
    Q_OBJECT
public:
    MeetingInProgress(MeetingCenter& center, std::function<void()> hide, QWidget* parent = nullptr);

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    MeetingCenter& m_center;
    std::function<void()> m_hide;
};

// "Call detection": opens the meeting options.
class MeetingOptionsButton : public QWidget {
    Q_OBJECT
public:
    explicit MeetingOptionsButton(MeetingCenter& center, QWidget* parent = nullptr);
    bool options() const { return m_options; }

private:
    MeetingCenter& m_center;
    bool m_options = false;
};

// The meeting notes view over the centre's session.
class MeetingNotesView : public QWidget {
    Q_OBJECT
public:
    MeetingNotesView(MeetingCenter& center, std::optional<QString> source = std::nullopt,
                     std::optional<QString> sourceTitle = std::nullopt, QWidget* parent = nullptr);

    // Called by Done; the presenter clears its notes flag.
    std::function<void()> dismiss;

private:
    MeetingCenter& m_center;
    std::optional<QString> m_source;
    std::optional<QString> m_sourceTitle;
};

} // namespace molvik
