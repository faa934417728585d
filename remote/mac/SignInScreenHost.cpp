/*
 * Answers for hosting at the sign-in screen: enrolment() finds none for any input, handOver()
 * declines, and the credential's path lies in LoginWindowHost's folder.
 */
#include "remote/mac/SignInScreenHost.h"

#include "remote/mac/LoginWindowHost.h"

namespace molvik {

// Filled in by the host's own change; until then no enrolment is trusted,
// so no host is ever made.
struct SignInScreenHost::Tasks {};

QString SignInScreenHost::credential()
{
    return LoginWindowHost::folder() + QStringLiteral("/sign-in.json");
}

std::optional<RemoteEnrollment::Mac> SignInScreenHost::enrolment(const QString&, quint32)
{
    return std::nullopt;
}

// The display is built from m_services because the services argument has been moved from by then.
// m_services must therefore stay declared ahead of m_display in the class.
SignInScreenHost::SignInScreenHost(RemoteEnrollment::Mac mac, Services services, RemoteSession& session,
                                   std::optional<QString> name, QObject* parent)
    : QObject(parent), m_mac(std::move(mac)), m_services(std::move(services)), m_session(session),
      m_name(name.value_or(QStringLiteral("Computer"))),
      m_display(std::make_unique<RemoteDisplay>(m_services.display)), m_tasks(std::make_unique<Tasks>())
{
}

SignInScreenHost::~SignInScreenHost() = default;

void SignInScreenHost::start() {}
void SignInScreenHost::changed(RemoteSession::Phase) {}
bool SignInScreenHost::handOver(const std::optional<QString>&)
{
    return false;
}
void SignInScreenHost::connect() {}

} // namespace molvik
