#pragma once

// How GoogleTest prints the Qt values the tests compare. Without these a
// failing comparison of two strings shows two dumps of bytes. The header is
// included ahead of every source of a target that links testsupport, so
// every test prints a type the same way.

#include <QByteArray>
#include <QChar>
#include <QColor>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QPoint>
#include <QPointF>
#include <QRect>
#include <QRectF>
#include <QSize>
#include <QSizeF>
#include <QString>
#include <QUrl>
#include <QUuid>
#include <QVariant>

#include <ostream>

namespace molvik::test::printing {

// Text in double quotes: printable characters as they are (UTF-8), the
// quote, the backslash and control characters escaped.
inline void quoted(const QString& text, std::ostream* os)
{
    *os << '"';
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (u == u'"' || u == u'\\') {
            *os << '\\' << char(u);
        } else if (u == u'\n') {
            *os << "\\n";
        } else if (u == u'\r') {
            *os << "\\r";
        } else if (u == u'\t') {
            *os << "\\t";
        } else if (u < 0x20 || u == 0x7f) {
            static const char digits[] = "0123456789abcdef";
            *os << "\\x" << digits[u >> 4] << digits[u & 0xf];
        } else {
            *os << QString(c).toUtf8().constData();
        }
    }
    *os << '"';
}

// Bytes in double quotes: printable ASCII as it is, everything else as \xNN.
inline void quotedBytes(const QByteArray& bytes, std::ostream* os)
{
    static const char digits[] = "0123456789abcdef";
    *os << "b\"";
    for (const char ch : bytes) {
        const auto b = static_cast<unsigned char>(ch);
        if (b == '"' || b == '\\')
            *os << '\\' << ch;
        else if (b >= 0x20 && b < 0x7f)
            *os << ch;
        else
            *os << "\\x" << digits[b >> 4] << digits[b & 0xf];
    }
    *os << '"';
}

// Geometry, whole or fractional: (x, y), w x h, and (x, y) w x h.
template <typename Point> void point(const Point& p, std::ostream* os)
{
    *os << '(' << p.x() << ", " << p.y() << ')';
}

template <typename Size> void size(const Size& s, std::ostream* os)
{
    *os << s.width() << " x " << s.height();
}

template <typename Rect> void rect(const Rect& r, std::ostream* os)
{
    point(r.topLeft(), os);
    *os << ' ';
    size(r.size(), os);
}

} // namespace molvik::test::printing

// Found by argument-dependent lookup, so they sit in the Qt types' namespace.
inline void PrintTo(const QString& value, std::ostream* os)
{
    molvik::test::printing::quoted(value, os);
}

inline void PrintTo(QChar value, std::ostream* os)
{
    *os << '\'';
    molvik::test::printing::quoted(QString(value), os);
    *os << '\'';
}

inline void PrintTo(const QByteArray& value, std::ostream* os)
{
    molvik::test::printing::quotedBytes(value, os);
}

inline void PrintTo(const QUrl& value, std::ostream* os)
{
    *os << "QUrl(";
    PrintTo(value.toString(QUrl::FullyEncoded), os);
    *os << ')';
}

inline void PrintTo(const QUuid& value, std::ostream* os)
{
    *os << value.toString(QUuid::WithoutBraces).toStdString();
}

inline void PrintTo(const QDateTime& value, std::ostream* os)
{
    *os << (value.isValid() ? value.toString(Qt::ISODateWithMs).toStdString() : std::string("invalid date"));
}

inline void PrintTo(const QJsonDocument& value, std::ostream* os)
{
    *os << (value.isNull() ? QByteArray("null document") : value.toJson(QJsonDocument::Compact)).constData();
}

inline void PrintTo(const QJsonObject& value, std::ostream* os)
{
    PrintTo(QJsonDocument(value), os);
}

inline void PrintTo(const QJsonArray& value, std::ostream* os)
{
    PrintTo(QJsonDocument(value), os);
}

inline void PrintTo(const QJsonValue& value, std::ostream* os)
{
    switch (value.type()) {
    case QJsonValue::Null: *os << "null"; return;
    case QJsonValue::Undefined: *os << "undefined"; return;
    case QJsonValue::Bool: *os << (value.toBool() ? "true" : "false"); return;
    case QJsonValue::Double:
        if (value.toInteger(0) == value.toInteger(1))
            *os << value.toInteger();
        else
            *os << value.toDouble();
        return;
    case QJsonValue::String: PrintTo(value.toString(), os); return;
    case QJsonValue::Array: PrintTo(value.toArray(), os); return;
    case QJsonValue::Object: PrintTo(value.toObject(), os); return;
    }
}

inline void PrintTo(const QVariant& value, std::ostream* os)
{
    *os << "QVariant(" << (value.isValid() ? value.typeName() : "invalid");
    if (value.canConvert<QString>()) {
        *os << ", ";
        PrintTo(value.toString(), os);
    }
    *os << ')';
}

inline void PrintTo(const QColor& value, std::ostream* os)
{
    if (!value.isValid()) {
        *os << "QColor(invalid)";
        return;
    }
    *os << "QColor(" << value.name(QColor::HexArgb).toStdString() << ')';
}

inline void PrintTo(const QPoint& value, std::ostream* os)
{
    molvik::test::printing::point(value, os);
}

inline void PrintTo(const QPointF& value, std::ostream* os)
{
    molvik::test::printing::point(value, os);
}

inline void PrintTo(const QSize& value, std::ostream* os)
{
    molvik::test::printing::size(value, os);
}

inline void PrintTo(const QSizeF& value, std::ostream* os)
{
    molvik::test::printing::size(value, os);
}

inline void PrintTo(const QRect& value, std::ostream* os)
{
    molvik::test::printing::rect(value, os);
}

inline void PrintTo(const QRectF& value, std::ostream* os)
{
    molvik::test::printing::rect(value, os);
}
