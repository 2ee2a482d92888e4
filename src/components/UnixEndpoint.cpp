/*
 * Local stream connections over Unix domain sockets, with a client and server side driven by
 * non-blocking descriptors. A client socket connects by path and then relies on the wait
 * functions, while a socket the server accepted also gets a notifier that fills its read buffer
 * from the event loop and emits signals. Writes only go into a buffer until a flush, a wait for
 * written bytes or a disconnect sends them. The server announces waiting clients once, then stays
 * quiet until its queue has been found empty, so a handler has to take connections until none is
 * left.
 */
#include "UnixEndpoint.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QSocketNotifier>
#include <QThread>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// What one look at a readable connection takes at most: a client that sends
// without end cannot keep the event loop to itself.
constexpr qint64 kReadChunk = 64 * 1024;
// A start whose connection waits in a full queue tries again this often.
constexpr int kConnectPollMs = 5;

bool addressOf(const QString& path, sockaddr_un& address)
{
    const QByteArray name = QFile::encodeName(path);
    address = {};
    address.sun_family = AF_UNIX;
    // The name must leave room for its terminating zero, which the zeroed address supplies: with a
    // sun_path of 108 bytes, 107 bytes fit and 108 are refused.
    if (name.isEmpty() || std::size_t(name.size()) >= sizeof address.sun_path)
        return false;
    std::memcpy(address.sun_path, name.constData(), std::size_t(name.size()));
    return true;
}

// A connect that has not failed: the endpoint's queue is full, or a signal came.
bool stillConnecting(int error)
{
    return error == EAGAIN || error == EINTR || error == EINPROGRESS || error == EALREADY;
}

int newSocket()
{
    return ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
}

int remaining(const QDeadlineTimer& deadline)
{
    // A deadline that never expires has a remaining time of -1, which passes through and makes
    // poll wait without limit. Longer times are capped so that the conversion to int cannot
    // overflow.
    return int(std::min<qint64>(deadline.remainingTime(), 1 << 30));
}

// Waits until `fd` is ready for `events`, at most until `deadline`.
bool waitFor(int fd, short events, const QDeadlineTimer& deadline)
{
    for (;;) {
        pollfd watched = { fd, events, 0 };
        const int result = ::poll(&watched, 1, remaining(deadline));
        // Also true when the peer has hung up or the socket has an error, since poll reports these
        // unasked; the send or recv that follows finds out which.
        if (result > 0)
            return true;
        // Only an interrupting signal leads to another round, and that round waits just for the
        // time still left.
        if (result == 0 || errno != EINTR)
            return false;
    }
}

} // namespace

UnixEndpointSocket::UnixEndpointSocket(QObject* parent) : QObject(parent) { }

UnixEndpointSocket::~UnixEndpointSocket()
{
    closeSocket();
}

// Emits no signal. The text has to be built by the caller beforehand, because closing may change
// errno.
void UnixEndpointSocket::fail(LocalSocketError error, const QString& text)
{
    m_error = error;
    m_errorString = text;
    closeSocket();
}

void UnixEndpointSocket::connectToServer(const QString& path)
{
    closeSocket();
    m_path = path;
    sockaddr_un address;
    if (!addressOf(path, address))
        return fail(ServerNotFoundError, QStringLiteral("the name is empty or too long"));
    m_fd = newSocket();
    if (m_fd < 0)
        return fail(UnknownSocketError, QString::fromLocal8Bit(std::strerror(errno)));
    // Not connected yet while the endpoint's queue is full: waitForConnected() tries again.
    const bool connected = ::connect(m_fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    // With a full queue the descriptor stays open and m_connecting is set; any other error closes
    // it here, so waitForConnected() then returns false at once.
    if (!connected && !stillConnecting(errno)) {
        const int error = errno;
        const QString text = QString::fromLocal8Bit(std::strerror(error));
        if (error == ENOENT)
            return fail(ServerNotFoundError, text);
        if (error == ECONNREFUSED)
            return fail(ConnectionRefusedError, text);
        return fail(error == EACCES || error == EPERM ? SocketAccessError : UnknownSocketError, text);
    }
    m_connecting = !connected;
}

bool UnixEndpointSocket::waitForConnected(int msecs)
{
    if (m_fd < 0)
        return false;
    const QDeadlineTimer deadline(msecs);
    sockaddr_un address;
    // The result needs no check: m_connecting is set only after connectToServer() has converted
    // this same path.
    addressOf(m_path, address);
    while (m_connecting) {
        // Tried before the deadline is looked at, so even a wait of 0 ms makes one attempt.
        // EISCONN means an earlier attempt has completed meanwhile.
        if (::connect(m_fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 || errno == EISCONN) {
            m_connecting = false;
            break;
        }
        if (!stillConnecting(errno)) {
            const int error = errno;
            fail(error == ECONNREFUSED ? ConnectionRefusedError
                                       : (error == ENOENT ? ServerNotFoundError : UnknownSocketError),
                QString::fromLocal8Bit(std::strerror(error)));
            return false;
        }
        if (deadline.hasExpired()) {
            fail(SocketTimeoutError, QStringLiteral("the connection timed out"));
            return false;
        }
        QThread::msleep(kConnectPollMs);
    }
    return true;
}

bool UnixEndpointSocket::waitForBytesWritten(int msecs)
{
    return flushFor(msecs);
}

bool UnixEndpointSocket::waitForReadyRead(int msecs)
{
    if (!m_readBuffer.isEmpty())
        return true;
    if (state() != ConnectedState)
        return false;
    if (!waitFor(m_fd, POLLIN, QDeadlineTimer(msecs)))
        return false;
    const bool open = fill();
    // A peer that sent something and then closed still counts as ready, as its bytes remain in the
    // buffer after the descriptor is gone.
    return !m_readBuffer.isEmpty() || open;
}

QByteArray UnixEndpointSocket::read(qint64 maxSize)
{
    const QByteArray taken = m_readBuffer.first(std::min(maxSize, qint64(m_readBuffer.size())));
    m_readBuffer.remove(0, taken.size());
    return taken;
}

qint64 UnixEndpointSocket::read(char* data, qint64 maxSize)
{
    const QByteArray taken = read(maxSize);
    std::memcpy(data, taken.constData(), std::size_t(taken.size()));
    return taken.size();
}

qint64 UnixEndpointSocket::skip(qint64 maxSize)
{
    return read(maxSize).size();
}

qint64 UnixEndpointSocket::write(const char* data, qint64 size)
{
    if (state() != ConnectedState)
        return -1;
    // Nothing watches for writability, so these bytes stay here until something flushes them, and
    // abort() drops them.
    m_writeBuffer.append(data, size);
    return size;
}

bool UnixEndpointSocket::flush()
{
    return flushFor(0);
}

// True if at least one byte went out, not if all did. With 100 bytes waiting, 60 accepted and a
// timeout of 0, the other 40 stay buffered and the result is true; an empty buffer gives false.
bool UnixEndpointSocket::flushFor(int msecs)
{
    const QDeadlineTimer deadline(msecs);
    const qint64 before = m_writeBuffer.size();
    while (!m_writeBuffer.isEmpty() && state() == ConnectedState) {
        // No SIGPIPE for a peer that has gone.
        const ssize_t sent = ::send(m_fd, m_writeBuffer.constData(), std::size_t(m_writeBuffer.size()), MSG_NOSIGNAL);
        if (sent > 0) {
            m_writeBuffer.remove(0, qsizetype(sent));
            continue;
        }
        if (sent < 0 && errno == EINTR)
            continue;
        // A timeout of 0 has already expired here, so flush() never blocks.
        if (sent < 0 && errno == EAGAIN && !deadline.hasExpired() && waitFor(m_fd, POLLOUT, deadline))
            continue;
        if (sent < 0 && errno != EAGAIN)
            fail(UnknownSocketError, QString::fromLocal8Bit(std::strerror(errno)));
        break;
    }
    return m_writeBuffer.size() < before;
}

void UnixEndpointSocket::disconnectFromServer()
{
    if (state() != ConnectedState)
        return;
    // Sends what the system accepts at once, without waiting for a slow reader.
    flush();
    closeSocket();
    emit disconnected();
}

void UnixEndpointSocket::abort()
{
    m_writeBuffer.clear();
    closeSocket();
}

// Used for accepted connections only. The first fill() emits nothing, so whoever receives the
// socket must look at its buffer and state before relying on signals.
void UnixEndpointSocket::adopt(int fd)
{
    m_fd = fd;
    m_notifier = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &UnixEndpointSocket::readWaiting);
    // What came before it was taken, and whether it has gone since, are known at once.
    fill();
}

void UnixEndpointSocket::readWaiting()
{
    const qint64 before = m_readBuffer.size();
    const bool open = fill();
    // Data is announced before the disconnect, so a last message that arrives together with the
    // close can still be read.
    if (m_readBuffer.size() > before)
        emit readyRead();
    if (!open)
        emit disconnected();
}

bool UnixEndpointSocket::fill()
{
    char bytes[16 * 1024];
    qint64 taken = 0;
    // The limit is checked before each recv, so the last one may overshoot it. Whatever is left
    // makes the notifier fire again.
    while (m_fd >= 0 && taken < kReadChunk) {
        const ssize_t got = ::recv(m_fd, bytes, sizeof bytes, 0);
        if (got > 0) {
            m_readBuffer.append(bytes, qsizetype(got));
            taken += got;
            continue;
        }
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0 && errno == EAGAIN)
            return true;
        // Reached at the end of the stream (0 bytes) and on real errors alike; bytes already
        // buffered are kept.
        closeSocket();
        return false;
    }
    return m_fd >= 0;
}

// May be called repeatedly. The notifier is switched off before the descriptor is closed, as the
// system may soon give the same number to another file. Neither buffer is touched.
void UnixEndpointSocket::closeSocket()
{
    if (m_notifier) {
        // Maybe from inside its own signal: it goes once that has returned.
        m_notifier->setEnabled(false);
        m_notifier->deleteLater();
        m_notifier = nullptr;
    }
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
    m_connecting = false;
}

UnixEndpointServer::UnixEndpointServer(QObject* parent) : QObject(parent) { }

UnixEndpointServer::~UnixEndpointServer()
{
    close();
}

bool UnixEndpointServer::removeServer(const QString& path)
{
    return ::unlink(QFile::encodeName(path).constData()) == 0;
}

bool UnixEndpointServer::listen(const QString& path)
{
    close();
    sockaddr_un address;
    if (!addressOf(path, address)) {
        m_errorString = QStringLiteral("the name is empty or too long");
        return false;
    }
    m_fd = newSocket();
    if (m_fd < 0 || ::bind(m_fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0
        || ::listen(m_fd, SOMAXCONN) != 0) {
        // Taken before the close below, which could overwrite errno. The path is not unlinked on
        // failure, since it may belong to another server that is listening.
        m_errorString = QString::fromLocal8Bit(std::strerror(errno));
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
        return false;
    }
    m_path = path;
    m_notifier = new QSocketNotifier(m_fd, QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, [this] {
        // Until the waiting connections have been taken, or the signal would come without end.
        m_notifier->setEnabled(false);
        emit newConnection();
    });
    return true;
}

void UnixEndpointServer::close()
{
    if (m_fd < 0)
        return;
    m_notifier->setEnabled(false);
    m_notifier->deleteLater();
    m_notifier = nullptr;
    ::close(m_fd);
    m_fd = -1;
    // The name in the file system outlives the descriptor, and a later bind to it would fail while
    // it exists.
    removeServer(m_path);
}

bool UnixEndpointServer::hasPendingConnections()
{
    if (m_fd < 0)
        return false;
    pollfd watched = { m_fd, POLLIN, 0 };
    const bool waiting = ::poll(&watched, 1, 0) > 0 && (watched.revents & POLLIN);
    // Finding the queue empty is what switches newConnection() on again, so this query has a
    // needed side effect.
    if (!waiting)
        m_notifier->setEnabled(true);
    return waiting;
}

UnixEndpointSocket* UnixEndpointServer::nextPendingConnection()
{
    if (m_fd < 0)
        return nullptr;
    int fd;
    do {
        fd = ::accept4(m_fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        m_notifier->setEnabled(true);
        return nullptr;
    }
    // The server is the parent, so a connection not deleted earlier is destroyed along with it.
    auto* socket = new UnixEndpointSocket(this);
    socket->adopt(fd);
    return socket;
}
