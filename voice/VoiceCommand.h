#pragma once

#include "platform/Cancel.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <QCoroTask>

#include <exception>

// Spoken edits of the selected text: case changes, joining lines, list
// markers and identifiers by local rules; content edits by the on-device
// language model when one may be used, else by a local approximation.
namespace molvik::VoiceCommand {

// Why an edit was refused; description() is the message shown.
class Issue : public std::exception {
public:
    enum class Kind { empty, missingCommand, unsupported, noActions, tooLong, unchanged, notIdentifier };
    explicit Issue(Kind kind);
    Kind kind() const { return m_kind; }
    QString description() const;
    const char* what() const noexcept override { return m_what.constData(); }

private:
    Kind m_kind;
    QByteArray m_what;
};

// The calling task was cancelled.
class Cancelled : public std::exception {
public:
    const char* what() const noexcept override { return "cancelled"; }
};

// The on-device language model as content edits ask it. None runs on Linux,
// so the application passes none; tests script one.
class Model {
public:
    virtual ~Model() = default;
    // Whether the model can answer now.
    virtual bool available() const = 0;
    // The answer of a fresh session with these instructions to one prompt,
    // sampled greedily, at most maxTokens long. Throws on failure.
    virtual QCoro::Task<QString> respond(QString instructions, QString prompt, int maxTokens, CancelToken cancel) = 0;
};

// The replacement for the selection. Throws Issue, or Cancelled once the
// token is cancelled. model may be null: there is none to ask.
QCoro::Task<QString> apply(QString request, QString selection, bool useModel, CancelToken cancel = {},
                           Model* model = nullptr);

// The model's answer, trimmed.
QCoro::Task<QString> generate(Model& model, QString request, QString source, CancelToken cancel);
// What generate() sends: the instructions and the prompt.
QString instructions();
QString prompt(const QString& request, const QString& source);

QStringList sentences(const QString& text);
QStringList items(const QString& text);

} // namespace molvik::VoiceCommand
