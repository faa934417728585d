#pragma once

#include <QString>
#include <QUrl>

namespace molvik {

// The desktop's file manager and browser, for handing the user a file, a
// folder or a web page.
class Workspace {
public:
    virtual ~Workspace() = default;
    // Shows the file selected in its folder; where the file manager cannot
    // be asked for that, the folder opens instead.
    virtual void reveal(const QString& file) = 0;
    // A folder in the file manager, a web address in the browser.
    virtual void open(const QUrl& url) = 0;
};

} // namespace molvik
