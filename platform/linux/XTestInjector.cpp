#include "platform/linux/XTestInjector.h"

namespace molvik {

struct XTestInjector::State {};

XTestInjector::XTestInjector(QByteArray) : m_state(std::make_unique<State>()) {}
XTestInjector::~XTestInjector() = default;
bool XTestInjector::available()
{
    return false;
}
std::optional<bool> XTestInjector::keyRepeat()
{
    return std::nullopt;
}
bool XTestInjector::setKeyRepeat(bool)
{
    return false;
}
bool XTestInjector::key(const QByteArray&, bool)
{
    return false;
}
bool XTestInjector::button(int, bool)
{
    return false;
}
bool XTestInjector::move(QPoint)
{
    return false;
}
void XTestInjector::releaseAll() {}
void XTestInjector::flush() {}

QByteArray serverKeyName(quint32)
{
    return {};
}

} // namespace molvik
