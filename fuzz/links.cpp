// Links on the command line, one argument a line: the ones taken survive the
// hand-off to the running instance, and then meet the routes a link can
// take (an in-app remote link, a sign-in callback).
#include "account/IdentityIssue.h"
#include "account/SignIn.h"
#include "app/Links.h"
#include "app/SingleInstance.h"
#include "fuzz/Fuzz.h"
#include "platform/Json.h"
#include "remote/protocol/RemoteRequest.h"

using namespace molvik;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QStringList arguments = QString::fromUtf8(fuzz::bytes(data, size)).split(QLatin1Char('\n'));
    const QList<QUrl> links = linkArguments(arguments);
    const QByteArray message = SingleInstance::encode(links);
    if (message.size() <= SingleInstance::kMaxMessage)
        FUZZ_CHECK(SingleInstance::decode(message) == links);

    static const SignInAttempt attempt{QuenvarlinApp::vennaro(), QStringLiteral("verifier"), QStringLiteral("state")};
    for (const QUrl& link : links) {
        if (const std::optional<RemoteRequest> request = RemoteRequest::from(QString::fromUtf8(link.toEncoded()));
            request && request->kind == RemoteRequest::Kind::review) {
            const QString canonical = QStringLiteral("molvik://remote/") + json::uuidUpper(request->id);
            FUZZ_CHECK(RemoteRequest::from(canonical) == request);
        }
    }
    // A callback is read as it was written.
    for (const QString& argument : arguments) {
        try {
            FUZZ_CHECK(!attempt.code(argument).isEmpty());
        } catch (const IdentityIssue&) {
        }
    }
    return 0;
}
