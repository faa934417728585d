#pragma once

#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class QToolButton;

namespace molvik {

// The movie chooser row: a button naming the chosen file, or the title
// while none is, that asks the chooser for one; and, once a file is chosen,
// a button that removes it. Choosing or removing goes to onChange; the row
// shows what setFile() last gave it.
class MovieChooser : public QWidget {
    Q_OBJECT
public:
    using Choose = std::function<std::optional<QString>(const QString& title)>;
    MovieChooser(QString title, Choose choose, std::function<void(std::optional<QString>)> onChange,
                 QWidget* parent = nullptr);

    void setFile(const std::optional<QString>& file);
    QToolButton* chooseButton() const { return m_choose; }
    QToolButton* removeButton() const { return m_remove; }

private:
    QString m_title;
    Choose m_chooser;
    std::function<void(std::optional<QString>)> m_onChange;
    QToolButton* m_choose = nullptr;
    QToolButton* m_remove = nullptr;
};

} // namespace molvik
