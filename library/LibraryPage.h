#pragma once

#include <QWidget>

namespace molvik {

class Library;

// The Library tool's page.
class LibraryPage : public QWidget {
    Q_OBJECT
public:
    explicit LibraryPage(Library& library, QWidget* parent = nullptr);

private:
    Library& m_library;
};

} // namespace molvik
