#include "app/SingleInstance.h"

#include "platform/Files.h"
#include "platform/Folders.h"
#include "platform/Log.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalSocket>
#include <QSocketNotifier>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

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
    // Never a shared temporary folder: another user could take the name
    // first; nor the cache, which cleaners empty.
    QString state = env.value(QStringLiteral("XDG_STATE_HOME"));
    if (state.isEmpty() || !QDir::isAbsolutePath(state)) {
        const QString home = env.value(QStringLiteral("HOME"));
        if (home.isEmpty() || !QDir::isAbsolutePath(home))
            return {};
        state = home + QStringLiteral("/.local/state");
    }
    const QString folder = QDir::cleanPath(state) + QStringLiteral("/molvik");
    if (!ensurePrivateFolder(folder))
        return {};
    return folder + QLatin1Char('/') + name;
}

struct SingleInstance::Connection {
    QLocalSocket* socket = nullptr;
    QByteArray buffer;
    std::unique_ptr<ClockTimer> deadline;
};

SingleInstance::SingleInstance(QString path, QObject* parent, uid_t user)
    : QObject(parent), m_path(std::move(path)), m_user(user)
{
}

SingleInstance::~SingleInstance()
{
    while (!m_connections.empty())
        drop(m_connections.front()->socket);
    if (m_listener >= 0) {
        closeListener();
        ::unlink(QFile::encodeName(m_path).constData());
    }
    if (m_spare >= 0)
        ::close(m_spare);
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
    return m_role = Role::primary;
}

bool SingleInstance::listen(Clock& clock)
{
    if (m_role != Role::primary || m_listener >= 0)
        return m_listener >= 0;
    m_clock = &clock;
    if (!openListener()) {
        qCWarning(lcInstance) << "Cannot listen for later starts:" << ::strerror(errno);
        m_role = Role::alone;
        return false;
    }
    m_watch = m_clock->every(kWatchInterval, [this] { watch(); });
    return true;
}

namespace {
bool sameFile(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}
} // namespace

void SingleInstance::watch()
{
    const QByteArray lockPath = QFile::encodeName(m_path + QStringLiteral(".lock"));
    struct stat held{};
    struct stat named{};
    // Without its lock file a later start would take a new lock and run
    // beside us: lock the file anew first.
    if (m_lock >= 0 && ::fstat(m_lock, &held) == 0 &&
        (::lstat(lockPath.constData(), &named) != 0 || !sameFile(held, named)) && !relock())
        return;
    if (m_retry)
        return; // already listening again shortly
    struct stat socket{};
    if (::lstat(QFile::encodeName(m_path).constData(), &socket) == 0 && S_ISSOCK(socket.st_mode) &&
        socket.st_dev == m_socketDevice && socket.st_ino == m_socketInode)
        return;
    qCWarning(lcInstance) << "The instance socket was removed; listening again";
    relisten();
}

bool SingleInstance::relock()
{
    const QByteArray lockPath = QFile::encodeName(m_path + QStringLiteral(".lock"));
    // The folder may have gone with it.
    ::mkdir(QFile::encodeName(QFileInfo(m_path).absolutePath()).constData(), 0700);
    const int fd = ::open(lockPath.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return false;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // Another start took the new lock first: it runs now, and its
        // socket is not ours to replace.
        qCWarning(lcInstance) << "The instance lock was removed and taken by another start";
        ::close(fd);
        return false;
    }
    ::close(m_lock);
    m_lock = fd;
    return true;
}

bool SingleInstance::openListener()
{
    const QByteArray native = QFile::encodeName(m_path);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (size_t(native.size()) >= sizeof address.sun_path) {
        errno = ENAMETOOLONG;
        return false;
    }
    std::memcpy(address.sun_path, native.constData(), size_t(native.size()));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    // The lock is ours, so a socket left at the path belongs to an instance
    // that has ended.
    ::unlink(native.constData());
    // A cleaner may have taken the private folder too.
    ::mkdir(QFile::encodeName(QFileInfo(m_path).absolutePath()).constData(), 0700);
    // Only our own user may connect; the peer check stands behind that.
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::chmod(native.constData(), S_IRUSR | S_IWUSR) != 0 || ::listen(fd, SOMAXCONN) != 0) {
        const int error = errno;
        ::close(fd);
        errno = error;
        return false;
    }
    struct stat bound{};
    if (::stat(native.constData(), &bound) == 0) {
        m_socketDevice = bound.st_dev;
        m_socketInode = bound.st_ino;
    }
    m_listener = fd;
    if (m_spare < 0)
        m_spare = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    m_notifier = new QSocketNotifier(qintptr(fd), QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &SingleInstance::accept);
    return true;
}

void SingleInstance::closeListener()
{
    delete m_notifier;
    m_notifier = nullptr;
    ::close(m_listener);
    m_listener = -1;
}

void SingleInstance::relisten()
{
    if (m_listener >= 0)
        closeListener();
    if (openListener()) {
        m_retry.reset();
        return;
    }
    qCWarning(lcInstance) << "Cannot listen for later starts:" << ::strerror(errno);
    m_retry = m_clock->schedule(kRetryDelay, [this] { relisten(); });
}

void SingleInstance::accept()
{
    for (;;) {
        // At the bound, later starts wait in the listener's queue until a
        // connection ends: one that has sent its links is never cut off for
        // another that has just arrived.
        if (int(m_connections.size()) >= kMaxConnections) {
            m_notifier->setEnabled(false);
            return;
        }
        const int fd = ::accept4(m_listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd >= 0) {
            serve(fd);
            continue;
        }
        switch (errno) {
        case EINTR:
        case ECONNABORTED:
            continue;
        case EAGAIN:
            return;
        case EMFILE:
        case ENFILE:
        case ENOBUFS:
        case ENOMEM:
            if (m_spare >= 0) {
                // The spare lets the waiting start be accepted and closed
                // at once, instead of the listener failing on it for ever.
                ::close(m_spare);
                const int turnedAway = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
                const int error = errno;
                if (turnedAway >= 0)
                    ::close(turnedAway);
                m_spare = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
                if (turnedAway >= 0) {
                    ++m_turnedAway;
                    continue;
                }
                // Nobody waits: accept() takes a descriptor before it looks.
                if (error == EAGAIN)
                    return;
            }
            // Not even that: look again shortly rather than spin.
            m_notifier->setEnabled(false);
            m_retry = m_clock->schedule(kRetryDelay, [this] {
                if (m_notifier)
                    m_notifier->setEnabled(true);
            });
            return;
        default:
            // The listening socket itself failed.
            qCWarning(lcInstance) << "The instance socket failed:" << ::strerror(errno);
            relisten();
            return;
        }
    }
}

void SingleInstance::serve(int fd)
{
    // Said once it is over: logging needs descriptors too.
    if (m_turnedAway > 0) {
        qCWarning(lcInstance) << "Out of file descriptors:" << m_turnedAway << "later starts were turned away";
        m_turnedAway = 0;
    }
    if (!acceptsPeer(peerUser(fd), m_user)) {
        qCWarning(lcInstance) << "Refused a connection from another user";
        ::close(fd);
        return;
    }
    auto* socket = new QLocalSocket(this);
    if (!socket->setSocketDescriptor(fd)) {
        ::close(fd);
        delete socket;
        return;
    }
    auto connection = std::make_unique<Connection>();
    connection->socket = socket;
    connection->deadline = m_clock->schedule(kConnectionTime, [this, socket] { drop(socket); });
    m_connections.push_back(std::move(connection));
    connect(socket, &QLocalSocket::readyRead, this, [this, socket] { read(socket); });
    connect(socket, &QLocalSocket::disconnected, this, [this, socket] { drop(socket); });
}

std::vector<std::unique_ptr<SingleInstance::Connection>>::iterator SingleInstance::find(QLocalSocket* socket)
{
    return std::find_if(m_connections.begin(), m_connections.end(),
                        [socket](const auto& connection) { return connection->socket == socket; });
}

void SingleInstance::drop(QLocalSocket* socket)
{
    const auto it = find(socket);
    if (it == m_connections.end())
        return;
    m_connections.erase(it);
    socket->disconnect(this);
    socket->abort();
    socket->deleteLater();
    acceptAgain();
}

// A connection ended: the queue moves on, unless a pause after running out
// of descriptors still holds.
void SingleInstance::acceptAgain()
{
    if (m_notifier && !m_retry && int(m_connections.size()) < kMaxConnections)
        m_notifier->setEnabled(true);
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
        // Only the form encode() writes; QUrl reads more than it writes.
        if (lines[i].isEmpty() || !url.isValid() || url.toEncoded(QUrl::FullyEncoded) != lines[i])
            return std::nullopt;
        urls << url;
    }
    return urls;
}

void SingleInstance::read(QLocalSocket* socket)
{
    const auto it = find(socket);
    if (it == m_connections.end())
        return;
    QByteArray& buffer = (*it)->buffer;
    buffer += socket->readAll();
    if (buffer.size() > kMaxMessage)
        return drop(socket);
    if (!buffer.endsWith("\n\n"))
        return;
    const std::optional<QList<QUrl>> urls = decode(buffer);
    if (!urls)
        return drop(socket);
    // Answered: no longer counted; it goes once the answer is out.
    m_connections.erase(it);
    acceptAgain();
    socket->disconnect(this);
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    socket->write(kConfirm);
    socket->flush();
    socket->disconnectFromServer();
    Q_EMIT received(*urls);
}

SingleInstance::HandOff SingleInstance::handOff(const QList<QUrl>& urls, int timeoutMs) const
{
    const QByteArray message = encode(urls);
    // The running instance would refuse it: say so rather than time out.
    if (message.size() > kMaxMessage)
        return HandOff::tooLong;
    const QDeadlineTimer deadline(timeoutMs);
    QLocalSocket socket;
    // The running instance may still be on its way to listening.
    for (;;) {
        socket.connectToServer(m_path);
        if (socket.waitForConnected(int(std::max<qint64>(1, deadline.remainingTime()))))
            break;
        if (deadline.hasExpired())
            return HandOff::noAnswer;
        socket.abort();
        ::usleep(50 * 1000);
    }
    if (!acceptsPeer(peerUser(socket.socketDescriptor()), m_user)) {
        qCWarning(lcInstance) << "The instance socket belongs to another user";
        return HandOff::noAnswer;
    }
    socket.write(message);
    if (!socket.waitForBytesWritten(int(std::max<qint64>(1, deadline.remainingTime()))))
        return HandOff::noAnswer;
    QByteArray answer;
    while (!answer.contains('\n') && answer.size() <= kConfirm.size()) {
        if (!socket.waitForReadyRead(int(std::max<qint64>(1, deadline.remainingTime()))))
            return HandOff::noAnswer;
        answer += socket.readAll();
    }
    return answer == kConfirm ? HandOff::delivered : HandOff::noAnswer;
}

} // namespace molvik
