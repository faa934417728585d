#pragma once

#include <QPoint>
#include <QString>

// Plays the user on an X display through XTest (kept apart from the tests:
// Xlib's macros clash with GoogleTest's names).
class XTestInput {
public:
    explicit XTestInput(const QString& display);
    ~XTestInput();
    XTestInput(const XTestInput&) = delete;
    XTestInput& operator=(const XTestInput&) = delete;

    bool open() const { return m_display != nullptr; }
    void moveTo(QPoint p);
    void button(unsigned number, bool down);
    void escape();

private:
    void* m_display = nullptr;
};
