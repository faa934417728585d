#pragma once

#include <QUrl>
#include <QWidget>

#include <functional>

class QLabel;
class QPushButton;

namespace molvik {

struct UpdateCheck;

// The updater's own small window: checking, up to date, a new version with
// its notes and a button to its download page, or why the check failed.
class UpdateWindow : public QWidget {
    Q_OBJECT
public:
    explicit UpdateWindow(std::function<void(const QUrl&)> openPage, QWidget* parent = nullptr);

    void showChecking();
    void showResult(const UpdateCheck& result, const QString& runningVersion);

    QString headline() const;
    QString detail() const;
    QPushButton* downloadButton() const { return m_download; }

private:
    std::function<void(const QUrl&)> m_openPage;
    QUrl m_page;
    QLabel* m_headline;
    QLabel* m_detail;
    QPushButton* m_download;
};

} // namespace molvik
