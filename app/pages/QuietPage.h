#pragma once

#include <QString>
#include <QWidget>

class QLabel;
class QVBoxLayout;

namespace molvik {

// A centred page: a coral symbol, a bold title and one quiet line.
class QuietPage : public QWidget {
    Q_OBJECT
public:
    QuietPage(const QString& symbol, const QString& title, const QString& line, QWidget* parent = nullptr);

    QString title() const;
    QString line() const;

protected:
    // Adds a widget under the line, centred, above the closing stretch.
    void addCentred(QWidget* widget);

private:
    QVBoxLayout* m_column = nullptr;
    QLabel* m_title = nullptr;
    QLabel* m_line = nullptr;
};

} // namespace molvik
