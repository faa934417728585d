#pragma once

#include <QWidget>

class QLabel;
class QListWidget;

namespace molvik {

class Library;

// The Library tool's page: for now the captures of the index, newest first,
// with their link state.
class LibraryPage : public QWidget {
    Q_OBJECT
public:
    explicit LibraryPage(Library& library, QWidget* parent = nullptr);

    // The lines the list shows, in order.
    QStringList lines() const;

private:
    void reload();

    Library& m_library;
    QLabel* m_empty = nullptr;
    QListWidget* m_list = nullptr;
};

} // namespace molvik
