#include "TUniqueInstance.h"

#include "TApplication.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QLocalSocket>
#include <QLockFile>
#include <QStandardPaths>
#include <QtEndian>

#include <algorithm>
#include <cstdio>
#include <utility>

namespace {

constexpr char kMagic[4] = { 'T', 'U', 'I', '1' };
constexpr qsizetype kHeaderSize = 12;
// A second start waits this long for each step; the running copy answers
// from its event loop, so even a busy one answers well within it.
constexpr int kConnectWaitMs = 2000;
constexpr int kAnswerWaitMs = 5000;
// Another start holds the lock only around its connect-or-listen and send.
constexpr int kLockWaitMs = 10000;
// Any local program of this user can connect: one that stalls is cut off, and
// neither the connections nor the queue grow without bound.
constexpr int kClientTimeoutMs = 5000;
constexpr qsizetype kMaxClients = 8;
constexpr qsizetype kMaxQueued = 16;

void tell(const QString& line)
{
    std::fprintf(stderr, "%s\n", qUtf8Printable(line));
    std::fflush(stderr);
}

QString runtimeFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
}

} // namespace

struct TUniqueInstance::Client
{
    QLocalSocket* socket = nullptr;
    QByteArray buffer;
    qint32 count = -1;
    qsizetype length = -1;
    bool answered = false;
};

TUniqueInstance::TUniqueInstance(QObject* owner) : QObject(owner)
{
    connect(&m_server, &QLocalServer::newConnection, this, &TUniqueInstance::acceptClients);
    m_updateTimer.setInterval(m_updateInterval);
    connect(&m_updateTimer, &QTimer::timeout, this, &TUniqueInstance::deliverOne);
}

TUniqueInstance::~TUniqueInstance()
{
    release();
}

void TUniqueInstance::setUpdateInterval(int milliseconds)
{
    m_updateInterval = milliseconds;
    m_updateTimer.setInterval(milliseconds);
}

QString TUniqueInstance::endpointName() const
{
    return QStringLiteral("tuniqueinstance_") + m_identifier;
}

QString TUniqueInstance::serverName() const
{
#ifdef Q_OS_WIN
    // A pipe name is machine-wide: the user's name keeps copies of different
    // users apart, and a pipe's default access admits only its creator to write.
    return endpointName() + u'_' + qEnvironmentVariable("USERNAME");
#else
    // A plain name would become a socket in the shared /tmp, where another user
    // could take it first.
    return runtimeFolder() + u'/' + endpointName();
#endif
}

QByteArray TUniqueInstance::encodeMessage(const QStringList& arguments)
{
    QByteArray body;
    for (const QString& argument : arguments) {
        body += argument.toUtf8();
        body += '\r';
    }
    QByteArray message(kMagic, sizeof kMagic);
    char field[4];
    qToBigEndian(qint32(arguments.size()), field);
    message.append(field, 4);
    qToBigEndian(quint32(body.size()), field);
    message.append(field, 4);
    return message + body;
}

TUniqueInstance::Outcome TUniqueInstance::Loaded()
{
    return check(QCoreApplication::arguments().mid(1));
}

TUniqueInstance::Outcome TUniqueInstance::check(const QStringList& arguments)
{
    if (!m_enabled)
        return Outcome::Disabled;

    // Without the lock, two copies started at once could both find no endpoint
    // and both listen. A lock left by a killed copy is taken over.
    QLockFile lock(runtimeFolder() + u'/' + endpointName() + QStringLiteral(".lock"));
    lock.setStaleLockTime(0);
    Outcome outcome = Outcome::NotAnswered;
    if (lock.tryLock(kLockWaitMs)) {
        outcome = handOver(arguments);
        lock.unlock();
    } else if (lock.error() == QLockFile::LockFailedError) {
        tell(QStringLiteral("Varnel: another start of the program does not let go of %1; this start ends")
                 .arg(lock.fileName()));
    } else {
        // No lock can be made at all (a runtime folder that cannot be written):
        // refusing to start would lock the user out for good.
        tell(QStringLiteral("Varnel: cannot create %1; running without a single-instance guard").arg(lock.fileName()));
        outcome = Outcome::Unguarded;
    }

    if (outcome == Outcome::Handed || outcome == Outcome::NotAnswered) {
        if (auto* application = qobject_cast<TApplication*>(QCoreApplication::instance())) {
            application->setShowMainForm(false);
            // A start that could not hand over its arguments did not do what was asked of it.
            application->Terminate(outcome == Outcome::Handed ? 0 : 1);
        }
    }
    return outcome;
}

TUniqueInstance::Outcome TUniqueInstance::handOver(const QStringList& arguments)
{
    QLocalSocket socket;
    socket.connectToServer(serverName());
    if (!socket.waitForConnected(kConnectWaitMs)) {
        switch (socket.error()) {
        case QLocalSocket::ServerNotFoundError:
        case QLocalSocket::ConnectionRefusedError:
            // No endpoint, or one left behind by a copy that is gone.
            return listen();
        default:
            // Alive but not accepting (a timeout), or not reachable: another
            // copy may well be running, so this start must not become one.
            tell(QStringLiteral("Varnel: the running copy at %1 cannot be reached (%2); this start ends")
                     .arg(serverName(), socket.errorString()));
            return Outcome::NotAnswered;
        }
    }

    // Without a handler the running copy would ignore the message: nothing to send.
    if (!m_onOtherInstance)
        return Outcome::Handed;

    const QDeadlineTimer deadline(kAnswerWaitMs);
    socket.write(encodeMessage(arguments));
    while (socket.bytesToWrite() > 0 && socket.waitForBytesWritten(int(deadline.remainingTime()))) { }
    // The bytes being written says nothing about the running copy having them:
    // it answers once it has queued the message.
    while (socket.bytesAvailable() < 1 && socket.state() == QLocalSocket::ConnectedState
        && socket.waitForReadyRead(int(deadline.remainingTime()))) { }
    char answer = 0;
    if (socket.read(&answer, 1) == 1 && answer == kAnswer)
        return Outcome::Handed;
    tell(QStringLiteral("Varnel: the running copy did not take the arguments of this start; this start ends"));
    return Outcome::NotAnswered;
}

TUniqueInstance::Outcome TUniqueInstance::listen()
{
    // No socket option: with one, Qt binds elsewhere and renames over the
    // name, which would silently take over a live endpoint.
    QLocalServer::removeServer(serverName());
    if (!m_server.listen(serverName())) {
        tell(QStringLiteral("Varnel: cannot create the endpoint %1 (%2); running without a single-instance guard")
                 .arg(serverName(), m_server.errorString()));
        return Outcome::Unguarded;
    }
    if (m_onOtherInstance)
        m_updateTimer.start();
    return Outcome::FirstCopy;
}

void TUniqueInstance::release()
{
    m_updateTimer.stop();
    if (m_server.isListening())
        m_server.close();
    // Aborting a socket signals its disconnection, which would drop the client
    // from the list while it is walked: take the list first.
    const QList<Client*> clients = std::exchange(m_clients, {});
    for (Client* client : clients) {
        client->socket->disconnect(this);
        client->socket->abort();
        client->socket->deleteLater();
        delete client;
    }
    m_queue.clear();
}

void TUniqueInstance::acceptClients()
{
    while (QLocalSocket* socket = m_server.nextPendingConnection()) {
        if (m_clients.size() >= kMaxClients) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        auto* client = new Client;
        client->socket = socket;
        m_clients.append(client);
        // Owned by the socket, so it lives on until the socket is deleted even
        // when it fires the drop itself.
        auto* deadline = new QTimer(socket);
        deadline->setSingleShot(true);
        connect(deadline, &QTimer::timeout, this, [this, socket] { dropClient(socket); });
        deadline->start(kClientTimeoutMs);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { readClient(socket); });
        connect(socket, &QLocalSocket::disconnected, this, [this, socket] { dropClient(socket); });
        readClient(socket);
    }
}

void TUniqueInstance::readClient(QLocalSocket* socket)
{
    const auto found = std::find_if(
        m_clients.begin(), m_clients.end(), [socket](const Client* client) { return client->socket == socket; });
    if (found == m_clients.end())
        return;
    Client& client = **found;

    while (socket->bytesAvailable() > 0) {
        if (client.answered) {
            // Nothing may follow the message; bytes after it are dropped unread.
            socket->skip(socket->bytesAvailable());
            return;
        }
        const qsizetype wanted = client.length < 0 ? kHeaderSize - client.buffer.size()
                                                   : kHeaderSize + client.length - client.buffer.size();
        client.buffer += socket->read(wanted);
        if (client.length < 0 && client.buffer.size() == kHeaderSize) {
            const qint32 count = qFromBigEndian<qint32>(client.buffer.constData() + 4);
            const quint32 length = qFromBigEndian<quint32>(client.buffer.constData() + 8);
            // Each argument ends in a carriage return, so a count beyond the
            // body's length cannot come from a real start.
            if (!client.buffer.startsWith(QByteArray(kMagic, sizeof kMagic)) || count < 0 || length > kMaxBody
                || quint32(count) > length) {
                dropClient(socket);
                return;
            }
            client.count = count;
            client.length = qsizetype(length);
        }
        if (client.length >= 0 && client.buffer.size() == kHeaderSize + client.length) {
            if (m_queue.size() >= kMaxQueued) {
                dropClient(socket);
                return;
            }
            m_queue.append({ client.count, client.buffer.mid(kHeaderSize) });
            client.answered = true;
            client.buffer.clear();
            socket->write(&kAnswer, 1);
            socket->flush();
            // May drop the client at once, through the socket's disconnection.
            socket->disconnectFromServer();
            return;
        }
    }
}

void TUniqueInstance::dropClient(QLocalSocket* socket)
{
    const auto found = std::find_if(
        m_clients.begin(), m_clients.end(), [socket](const Client* client) { return client->socket == socket; });
    if (found == m_clients.end())
        return;
    Client* client = *found;
    m_clients.erase(found);
    // Called from the socket's own signals: it goes once they have returned.
    socket->disconnect(this);
    socket->abort();
    socket->deleteLater();
    delete client;
}

void TUniqueInstance::deliverOne()
{
    if (m_queue.isEmpty() || !m_onOtherInstance)
        return;
    const Message message = m_queue.takeFirst();
    QStringList parameters;
    parameters.reserve(message.count);
    qsizetype start = 0;
    for (qint32 i = 0; i < message.count; ++i) {
        qsizetype end = message.body.indexOf('\r', start);
        if (end < 0)
            end = message.body.size();
        parameters.append(QString::fromUtf8(message.body.mid(start, end - start)));
        start = std::min(end + 1, message.body.size());
    }
    m_onOtherInstance(this, message.count, parameters);
}
