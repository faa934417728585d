#pragma once

#include "platform/ActiveWindow.h"
#include "platform/SyntheticKeys.h"
#include "platform/TextFieldAccess.h"

#include <QHash>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace molvik::test {

// A text field of another application, read as the accessibility service
// would; offsets in UTF-16 units. Every read is counted, so a test can
// prove that a field was never read.
class FakeField final : public AccessibleField {
public:
    QString value;
    Range selection;
    Role kind = Role::textField;
    bool password = false;
    std::optional<bool> isEditable = true;
    std::optional<bool> isEnabled = true;
    // Gives its length but never its caret (some editors).
    bool caretHidden = false;
    int textReads = 0;

    Role role() override { return kind; }
    bool secure() override { return password; }
    std::optional<bool> editable() override { return isEditable; }
    std::optional<bool> enabled() override { return isEnabled; }
    std::optional<Range> selectedRange() override
    {
        ++textReads;
        return caretHidden ? std::nullopt : std::optional(selection);
    }
    std::optional<qint64> characterCount() override
    {
        ++textReads;
        return value.size();
    }
    std::optional<QString> text(qint64 location, qint64 length) override
    {
        ++textReads;
        if (location < 0 || location + length > value.size())
            return std::nullopt;
        return value.mid(location, length);
    }
    std::optional<QString> selectedText() override
    {
        ++textReads;
        return value.mid(selection.location, selection.length);
    }
    qint64 lengthOf(const QString& text) override { return text.size(); }
    bool sameAs(const AccessibleField& other) const override { return &other == this; }

    // What a paste does: the selection is replaced and the caret follows.
    void type(const QString& text)
    {
        value.replace(selection.location, selection.length, text);
        selection = {selection.location + text.size(), 0};
    }
};

// The focused field of each process.
class FakeTextFields final : public TextFieldAccess {
public:
    bool running = true;
    QHash<qint64, std::shared_ptr<FakeField>> focusedFields;
    QHash<qint64, QString> names;

    bool available() override { return running; }
    std::shared_ptr<AccessibleField> focused(qint64 pid) override
    {
        return running ? focusedFields.value(pid) : nullptr;
    }
    QString applicationName(qint64 pid) override { return names.value(pid); }
};

class FakeActiveWindow final : public ActiveWindow {
public:
    std::optional<ActiveApp> app;
    // Runs before each answer: the desktop changing while we look.
    std::function<void()> onQuery;
    std::optional<ActiveApp> current() override
    {
        if (onQuery)
            onQuery();
        return app;
    }
};

// Records every chord; onPress plays the part of the application that
// receives it.
class FakeSyntheticKeys final : public SyntheticKeys {
public:
    bool canSend = true;
    bool held = false;
    std::vector<Chord> pressed;
    std::function<void(Chord)> onPress;

    bool available() override { return canSend; }
    bool modifiersHeld() override { return held; }
    bool press(Chord chord) override
    {
        if (!canSend)
            return false;
        pressed.push_back(chord);
        if (onPress)
            onPress(chord);
        return true;
    }
};

} // namespace molvik::test
