#pragma once

#include <QString>

#include <memory>
#include <optional>

namespace molvik {

// One element of another application's accessibility tree. Every read is a
// round trip to that application and gives nothing when it cannot be read.
class AccessibleField {
public:
    virtual ~AccessibleField() = default;

    enum class Role {
        textField, // a one-line entry
        textArea,  // multi-line text, documents
        comboBox,  // an editable combo box
        terminal,
        other,
    };
    virtual Role role() = 0;
    // A password entry; its text is never read.
    virtual bool secure() = 0;
    virtual std::optional<bool> editable() = 0;
    virtual std::optional<bool> enabled() = 0;

    // Offsets and lengths are in the field's own units (see lengthOf).
    // The selection, or the caret as an empty range at its offset.
    struct Range {
        qint64 location = 0;
        qint64 length = 0;
        bool operator==(const Range&) const = default;
    };
    virtual std::optional<Range> selectedRange() = 0;
    virtual std::optional<qint64> characterCount() = 0;
    virtual std::optional<QString> text(qint64 location, qint64 length) = 0;
    virtual std::optional<QString> selectedText() = 0;
    // How long the text is in this field's units: toolkits differ between
    // UTF-16 units and Unicode code points.
    virtual qint64 lengthOf(const QString& text) = 0;

    // The same element of the same application.
    virtual bool sameAs(const AccessibleField& other) const = 0;
};

// Reading other applications' focused text fields through the desktop's
// accessibility service.
class TextFieldAccess {
public:
    virtual ~TextFieldAccess() = default;
    // Whether the accessibility service answers at all.
    virtual bool available() = 0;
    // The focused element of the process's active window, or nothing.
    virtual std::shared_ptr<AccessibleField> focused(qint64 pid) = 0;
    // The application's name as its accessibility tree gives it.
    virtual QString applicationName(qint64 pid) = 0;
};

} // namespace molvik
