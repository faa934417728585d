#include "app/SingleInstance.h"

#include "platform/Files.h"
#include "platform/Folders.h"
#include "platform/Log.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <unistd.h>

MOLVIK_LOGGING_CATEGORY(lcInstance, "instance")

namespace molvik {

namespace {
const QByteArray kHeader = QByteArrayLiteral("molvik-open\n");
const QByteArray kConfirm = QByteArrayLiteral("ok\n");
} // namespace

QString SingleInstance::defaultPath(const QProcessEnvironment& env)
{
    const QString name = QStringLiteral("molvik-%1").arg(::geteuid());
    const QString runtime = env.value(QStringLiteral("XDG_RUNTIME_DIR"));
    if (!runtime.isEmpty() && QDir::isAbsolutePath(runtime) && QDir(runtime).exists())
        return QDir::cleanPath(runtime) + QLatin1Char('/') + name;
    // Never a shared temporary folder: another user could take the name first.
    const QString folder = AppFolders::fromEnvironment(env).caches + QStringLiteral("/molvik");
    if (!ensureFolder(folder, kOwnerOnlyFolder))
        return {};
    return folder + QLatin1Char('/') + name;
}

SingleInstance::SingleInstance(QString path, QObject* parent) : QObject(parent), m_path(std::move(path)) {}

SingleInstance::~SingleInstance()
{
    if (m_server) {
        m_server->close();
        QLocalServer::removeServer(m_path);
    }
    if (m_lock >= 0)
        ::close(m_lock); // also releases the lock
}

SingleInstance::Role SingleInstance::claim()
{
    if (m_lock >= 0 || m_path.isEmpty())
        return m_role;
    const QByteArray lockPath = QFile::encodeName(m_path + QStringLiteral(".lock"));
    m_lock = ::open(lockPath.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (m_lock < 0) {
        qCWarning(lcInstance) << "No instance lock:" << ::strerror(errno);
        return m_role = Role::alone;
    }
    if (::flock(m_lock, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        if (error == EWOULDBLOCK)
            return m_role = Role::secondary;
        qCWarning(lcInstance) << "No instance lock:" << ::strerror(error);
        ::close(m_lock);
        m_lock = -1;
        return m_role = Role::alone;
    }
    // The lock is ours, so a socket left at the path belongs to an instance
    // that has ended.
    QLocalServer::removeServer(m_path);
    m_server = new QLocalServer(this);
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!m_server->listen(m_path)) {
        qCWarning(lcInstance) << "Cannot listen for later starts:" << m_server->errorString();
        delete m_server;
        m_server = nullptr;
        return m_role = Role::alone;
    }
    connect(m_server, &QLocalServer::newConnection, this, &SingleInstance::accept);
    return m_role = Role::primary;
}

std::optional<uid_t> SingleInstance::peerUser(qintptr socket)
{
    struct ucred credentials{};
    socklen_t size = sizeof credentials;
    if (socket < 0 || ::getsockopt(int(socket), SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0 ||
        size != sizeof credentials)
        return std::nullopt;
    return credentials.uid;
}

bool SingleInstance::acceptsPeer(std::optional<uid_t> peer, uid_t self)
{
    return peer.has_value() && *peer == self;
}

QByteArray SingleInstance::encode(const QList<QUrl>& urls)
{
    QByteArray message = kHeader;
    for (const QUrl& url : urls) {
        // The encoded form has no line breaks and no spaces.
        message += url.toEncoded(QUrl::FullyEncoded);
        message += '\n';
    }
    message += '\n';
    return message;
}

std::optional<QList<QUrl>> SingleInstance::decode(const QByteArray& message)
{
    if (!message.startsWith(kHeader) || !message.endsWith("\n\n") || message.size() > kMaxMessage)
        return std::nullopt;
    const QByteArray body = message.mid(kHeader.size(), message.size() - kHeader.size() - 1);
    QList<QUrl> urls;
    if (body.isEmpty())
        return urls;
    // Every line of the body ends with a newline; the last split part is empty.
    const QList<QByteArray> lines = body.split('\n');
    for (qsizetype i = 0; i + 1 < lines.size(); ++i) {
        const QUrl url = QUrl::fromEncoded(lines[i], QUrl::StrictMode);
        if (lines[i].isEmpty() || !url.isValid())
            return std::nullopt;
        urls << url;
    }
    return urls;
}

void SingleInstance::accept()
{
    while (QLocalSocket* socket = m_server->nextPendingConnection()) {
        if (!acceptsPeer(peerUser(socket->socketDescriptor()), ::geteuid())) {
            qCWarning(lcInstance) << "Refused a connection from another user";
            socket->abort();
            socket->deleteLater();
            continue;
        }
        socket->setProperty("buffer", QByteArray());
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { read(socket); });
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    }
}

void SingleInstance::read(QLocalSocket* socket)
{
    QByteArray buffer = socket->property("buffer").toByteArray() + socket->readAll();
    if (buffer.size() > kMaxMessage) {
        socket->abort();
        return;
    }
    socket->setProperty("buffer", buffer);
    if (!buffer.endsWith("\n\n"))
        return;
    const std::optional<QList<QUrl>> urls = decode(buffer);
    if (!urls) {
        socket->abort();
        return;
    }
    socket->setProperty("buffer", QByteArray());
    socket->write(kConfirm);
    socket->flush();
    socket->disconnectFromServer();
    Q_EMIT received(*urls);
}

bool SingleInstance::handOff(const QList<QUrl>& urls, int timeoutMs) const
{
    const QDeadlineTimer deadline(timeoutMs);
    QLocalSocket socket;
    // The running instance may still be on its way to listening.
    for (;;) {
        socket.connectToServer(m_path);
        if (socket.waitForConnected(int(std::max<qint64>(1, deadline.remainingTime()))))
            break;
        if (deadline.hasExpired())
            return false;
        socket.abort();
        ::usleep(50 * 1000);
    }
    if (!acceptsPeer(peerUser(socket.socketDescriptor()), ::geteuid())) {
        qCWarning(lcInstance) << "The instance socket belongs to another user";
        return false;
    }
    socket.write(encode(urls));
    if (!socket.waitForBytesWritten(int(std::max<qint64>(1, deadline.remainingTime()))))
        return false;
    QByteArray answer;
    while (!answer.contains('\n')) {
        if (!socket.waitForReadyRead(int(std::max<qint64>(1, deadline.remainingTime()))))
            return false;
        answer += socket.readAll();
    }
    return answer == kConfirm;
}

} // namespace molvik
