#pragma once

#include <QWidget>

#include <functional>

class QLabel;

namespace molvik {

// The voice settings screen over the shared voice preferences; for now one
// line saying it is unavailable and a Done button.
class VoiceSettingsView : public QWidget {
    Q_OBJECT
public:
    explicit VoiceSettingsView(QWidget* parent = nullptr);

    // Called by Done; the presenter closes the sheet.
    std::function<void()> dismiss;
};

// The voice settings sync section of the account window. It is given the
// signed-in subject (empty when signed out).
class CloudSettingsView : public QWidget {
    Q_OBJECT
public:
    static inline const QString kSignedOut =
        QStringLiteral("Sign in with Quenvarlin to sync voice settings. You can always use local settings.");
    static inline const QString kUnavailable = QStringLiteral("Voice settings sync is not available yet.");

    explicit CloudSettingsView(const QString& subject = {}, QWidget* parent = nullptr);
    void setSubject(const QString& subject);
    QString shownText() const;

private:
    QLabel* m_text = nullptr;
};

} // namespace molvik
