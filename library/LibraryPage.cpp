#include "library/LibraryPage.h"

#include "library/Library.h"

#include <QLabel>
#include <QVBoxLayout>

namespace molvik {

LibraryPage::LibraryPage(Library& library, QWidget* parent) : QWidget(parent), m_library(library)
{
    auto* layout = new QVBoxLayout(this);
    auto* line = new QLabel(QStringLiteral("Library is not available yet."), this);
    line->setAlignment(Qt::AlignCenter);
    line->setStyleSheet(QStringLiteral("color: white;"));
    layout->addWidget(line);
}

} // namespace molvik
