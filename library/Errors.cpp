/*
 * Turns failures into text for the user. fromErrno() words a system error number for one file at
 * the moment of failure. describe() works at the other end: it rethrows a caught exception to find
 * its type, then returns the text that the exception carries or a fixed sentence.
 */
#include "library/Errors.h"

#include "account/CloudTransport.h"
#include "account/IdentityIssue.h"
#include "account/QuenvarlinID.h"
#include "library/TrelvackError.h"
#include "platform/Json.h"

#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <system_error>

namespace molvik {

// The writing flag changes the wording only for the two permission errors and the fallback; a
// missing file always reads as a failed open, a full disk or a taken name as a failed save.
SystemError SystemError::fromErrno(int error, const QString& path, bool writing)
{
    const QString name = QFileInfo(path).fileName();
    switch (error) {
    case ENOENT:
        return SystemError(QStringLiteral("The file “%1” couldn’t be opened because there is no such file.").arg(name));
    case EACCES:
    case EPERM:
        return SystemError(writing
                             ? QStringLiteral("You don’t have permission to save the file “%1”.").arg(name)
                             : QStringLiteral("The file “%1” couldn’t be opened because you don’t have permission "
                                              "to view it.")
                                   .arg(name));
    case ENOSPC:
    case EDQUOT:
        return SystemError(
            QStringLiteral("The file “%1” couldn’t be saved because there isn’t enough space.").arg(name));
    case EEXIST:
        return SystemError(QStringLiteral("The file “%1” couldn’t be saved because a file with the same name "
                                        "already exists.")
                             .arg(name));
    default:
        break;
    }
    const QString reason = QString::fromLocal8Bit(std::strerror(error));
    // Both values go into one arg() call, so a file name that itself contains “%2” is kept as it
    // is; chained calls would put the reason there.
    return SystemError(writing ? QStringLiteral("The file “%1” couldn’t be saved. %2.").arg(name, reason)
                             : QStringLiteral("The file “%1” couldn’t be opened. %2.").arg(name, reason));
}

// The pointer must hold an exception, since rethrowing a null one is undefined. The std::exception
// handler has to stay below NetworkError and SystemError, which derive from it and would otherwise
// show only their short what() text.
QString describe(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const TrelvackError& e) {
        return e.detail();
    } catch (const NetworkError& e) {
        return e.errorDescription();
    } catch (const SystemError& e) {
        return e.errorDescription();
    } catch (const ReplyFormatError& e) {
        return e.description();
    } catch (const MolvikSessionError& e) {
        return e.errorDescription();
    } catch (const IdentityIssue& e) {
        return e.errorDescription();
    } catch (const json::DecodeError&) {
        return ReplyFormatError(ReplyFormatError::Kind::WrongType).description();
    } catch (const CloudCancelled&) {
        return QStringLiteral("cancelled");
    } catch (const std::system_error& e) {
        return QString::fromLocal8Bit(e.code().message().c_str()) + QLatin1Char('.');
    } catch (const std::exception& e) {
        return QString::fromLocal8Bit(e.what());
    } catch (...) {
    }
    return QStringLiteral("The operation couldn’t be completed.");
}

} // namespace molvik
