#include "TUniqueInstance.h"

#include "SharedFile.h"
#include "Warnings.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QLockFile>
#include <QStandardPaths>
#include <QStringDecoder>
#include <QThread>
#include <QtEndian>

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

#ifdef Q_OS_WIN
#include "WinApi.h"

#include <sddl.h>
#include <shellapi.h>
#else
#include <pwd.h>
#include <unistd.h>
#endif

namespace {

constexpr char kMagic[4] = { 'T', 'U', 'I', '1' };
constexpr qsizetype kHeaderSize = 12;
// How long a second start waits in all: for the lock, the connection and the
// running copy's answer. A running copy answers from its event loop within
// milliseconds, but one still starting up, or starved on a loaded machine, may
// not get there for seconds; a start that gives up early is lost for good,
// while one that waits costs nothing but a quiet process.
constexpr int kHandOverWaitMs = 30000;
// Other starts hold the lock only around their connect-or-listen, for
// milliseconds: a short, steady poll finds it free, and starts made together
// do not wake together.
constexpr int kLockPollMs = 15;

void tell(const QString& line)
{
    Warnings::writeLine(line);
}

// The arguments as main() was given them, once it has said.
std::optional<QStringList>& commandLine()
{
    static std::optional<QStringList> arguments;
    return arguments;
}

#ifdef Q_OS_WIN

// The user's SID and the desktop session: a pipe name is one namespace for the
// whole machine, shared by every user and session on it.
QString userAndSession()
{
    QString user;
    HANDLE token = nullptr;
    if (OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
        DWORD size = 0;
        GetTokenInformation(token, TokenUser, nullptr, 0, &size);
        std::vector<unsigned char> buffer(size);
        wchar_t* text = nullptr;
        if (size > 0 && GetTokenInformation(token, TokenUser, buffer.data(), size, &size)
            && ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &text)) {
            user = QString::fromWCharArray(text);
            LocalFree(text);
        }
        CloseHandle(token);
    }
    // Without a token to read, the logon name still keeps users apart.
    if (user.isEmpty())
        user = qEnvironmentVariable("USERNAME");
    DWORD session = 0;
    if (!ProcessIdToSessionId(GetCurrentProcessId(), &session))
        session = 0;
    return user + u'_' + QString::number(session);
}

#else

// A folder of this user's that no one else may enter, opened without
// following a link and looked at as opened: a socket or lock file in it can be
// neither reached nor replaced by another user.
bool isPrivateFolder(const QString& path, bool create, std::string& why)
{
    if (!path.startsWith(u'/')) {
        why = "not an absolute path";
        return false;
    }
    return varnel::makePrivateFolder(QFile::encodeName(path).toStdString(), why, create);
}

// The folder that every process of this user finds, whatever its environment:
// a login session, su, sudo, cron and a terminal outside a login all see the
// same /tmp, where XDG_RUNTIME_DIR comes and goes with the environment.
// VARNEL_TEST_TMP stands for /tmp in the tests, which must not meet the user's
// own copies of the program; nothing else sets it.
QString sharedFolder()
{
    const QString base = qEnvironmentVariableIsEmpty("VARNEL_TEST_TMP") ? QStringLiteral("/tmp")
                                                                        : qEnvironmentVariable("VARNEL_TEST_TMP");
    return base + QStringLiteral("/varnel-") + QString::number(::geteuid());
}

// Qt's fallback runtime folder when XDG_RUNTIME_DIR is unset. None without a
// temporary folder: QDir::tempPath() is then empty (or the root itself), and
// the folder would be made at the root of the file system.
QString fallbackFolder()
{
    const QString temp = QDir::tempPath();
    if (!temp.startsWith(u'/') || temp == u"/")
        return {};
    const passwd* account = ::getpwuid(::geteuid());
    const QString user = account ? QFile::decodeName(account->pw_name) : QString::number(::geteuid());
    return temp + QStringLiteral("/runtime-") + user;
}

// The runtime folder, for when the shared folder cannot be used: only the
// copies started with the same XDG_RUNTIME_DIR (or, without it, the same
// TMPDIR) meet there.
QString runtimeFolder()
{
    // Looked at here rather than through QStandardPaths: Qt warns on standard
    // error about a missing or unfit folder, and when its fallback is unfit as
    // well it answers with an empty path, which would put the endpoint at the
    // root of the file system.
    std::string why;
    const QString fromEnvironment = QDir::cleanPath(qEnvironmentVariable("XDG_RUNTIME_DIR"));
    if (isPrivateFolder(fromEnvironment, false, why))
        return fromEnvironment;
    // Made the way Qt makes it; an existing one is used only as it is.
    const QString fallback = fallbackFolder();
    return !fallback.isEmpty() && isPrivateFolder(fallback, true, why) ? fallback : QString();
}

#endif

} // namespace

// Held by a start from before it looks for the running copy until it is
// either the running copy or connected to it.
class TUniqueInstance::StartLock
{
public:
    enum class Result
    {
        Taken,
        // Another start holds it.
        Busy,
        // It cannot be made.
        Failed,
    };

    explicit StartLock(const QString& path)
#ifdef Q_OS_WIN
        : m_lock(path)
    {
        // A lock left by a killed start is taken over.
        m_lock.setStaleLockTime(0);
    }
#else
        : m_path(path)
    { }
#endif

    Result tryTake()
    {
#ifdef Q_OS_WIN
        if (m_lock.tryLock(0))
            return Result::Taken;
        return m_lock.error() == QLockFile::LockFailedError ? Result::Busy : Result::Failed;
#else
        if (!m_file) {
            std::string error;
            m_file = varnel::SharedFile::open(QFile::encodeName(m_path).toStdString(), true, error);
            if (!m_file)
                return Result::Failed;
        }
        return m_file->tryLock() ? Result::Taken : Result::Busy;
#endif
    }

    void release()
    {
#ifdef Q_OS_WIN
        m_lock.unlock();
#else
        m_file.reset();
#endif
    }

    QString path() const
    {
#ifdef Q_OS_WIN
        return m_lock.fileName();
#else
        return m_path;
#endif
    }

private:
#ifdef Q_OS_WIN
    QLockFile m_lock;
#else
    QString m_path;
    // Stays in the folder: removing it could let two starts lock two files of one name.
    std::optional<varnel::SharedFile> m_file;
#endif
};

struct TUniqueInstance::Client
{
    EndpointSocket* socket = nullptr;
    // Owned by the socket, so it lives on until the socket is deleted even
    // when it fires the drop itself.
    QTimer* deadline = nullptr;
    QByteArray buffer;
    QStringList arguments;
    // The whole message has been read, and waits for room in the queue.
    bool complete = false;
    bool answered = false;
    // When it was last heard from, on m_clock.
    qint64 lastHeard = 0;
};

TUniqueInstance::TUniqueInstance(QObject* owner) : QObject(owner)
{
    // Connected before any listen(): on Windows listen() itself can signal a
    // client that was already waiting for the pipe.
    connect(&m_server, &EndpointServer::newConnection, this, &TUniqueInstance::acceptClients);
    m_updateTimer.setInterval(m_updateInterval);
    connect(&m_updateTimer, &QTimer::timeout, this, &TUniqueInstance::deliverOne);
    m_clock.start();
    m_roomTimer.setSingleShot(true);
    connect(&m_roomTimer, &QTimer::timeout, this, &TUniqueInstance::acceptClients);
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

TUniqueInstance::Place TUniqueInstance::findPlace()
{
#ifdef Q_OS_WIN
    // Qt's runtime location on Windows is the home folder, a place for the
    // user's own files. The local application data folder is private to the
    // user, stays on this machine, and comes from the user's profile, not the
    // environment.
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (!folder.isEmpty() && QDir(folder).exists())
        return { folder, {} };
    return { {}, QStringLiteral("Varnel: no local application data folder; running without a single-instance guard") };
#else
    const QString shared = sharedFolder();
    std::string why;
    if (isPrivateFolder(shared, true, why))
        return { shared, {} };
    // Someone else may have taken the name first: the copies still find each
    // other where they did before.
    const QString cannot = QStringLiteral("cannot use %1 (%2)").arg(shared, QString::fromStdString(why));
    if (const QString runtime = runtimeFolder(); !runtime.isEmpty()) {
        return { runtime,
            QStringLiteral("Varnel: %1; copies of the program started in another environment do not see this one")
                .arg(cannot) };
    }
    const QString fallback = fallbackFolder();
    return { {},
        QStringLiteral("Varnel: no private runtime folder (%1, XDG_RUNTIME_DIR is unset or not a folder of this "
                       "user's closed to others, and %2); running without a single-instance guard")
            .arg(cannot,
                fallback.isEmpty() ? QStringLiteral("there is no temporary folder")
                                   : QStringLiteral("neither is %1").arg(fallback)) };
#endif
}

QString TUniqueInstance::privateFolder()
{
    return findPlace().folder;
}

QString TUniqueInstance::serverName() const
{
    return serverNameIn(privateFolder());
}

QString TUniqueInstance::serverNameIn(const QString& folder) const
{
    if (folder.isEmpty())
        return {};
#ifdef Q_OS_WIN
    // The pipe needs no folder; the lock file beside it does, and without a
    // private folder for that the guard does not run at all.
    return endpointName() + u'_' + userAndSession();
#else
    // A plain name would become a socket in the shared /tmp, where another user
    // could take it first.
    return folder + u'/' + endpointName();
#endif
}

QString TUniqueInstance::startLockPath(const QString& folder) const
{
#ifdef Q_OS_WIN
    return folder + u'/' + serverNameIn(folder) + QStringLiteral(".lock");
#else
    // An flock, which the system drops when its holder ends however it ends,
    // and which writes nothing: a QLockFile writes its holder's details and
    // waits for the disk. Not named ".lock": an earlier release, running beside
    // this one, would take this file, left here, for a QLockFile whose holder
    // lives, and wait.
    return folder + u'/' + endpointName() + QStringLiteral(".flock");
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

TUniqueInstance::Decoded TUniqueInstance::decodeMessage(QByteArrayView received)
{
    Decoded decoded;
    // A wrong start is known as soon as it is seen.
    const qsizetype seen = std::min(received.size(), qsizetype(sizeof kMagic));
    if (received.first(seen) != QByteArrayView(kMagic, seen)) {
        decoded.status = Decoded::Status::Malformed;
        return decoded;
    }
    if (received.size() < kHeaderSize)
        return decoded;
    const qint32 count = qFromBigEndian<qint32>(received.data() + 4);
    const quint32 length = qFromBigEndian<quint32>(received.data() + 8);
    // Each argument ends in a carriage return, so a count beyond the body's
    // length cannot come from a real start.
    if (count < 0 || length > quint32(kMaxBody) || quint32(count) > length) {
        decoded.status = Decoded::Status::Malformed;
        return decoded;
    }
    if (received.size() < kHeaderSize + qsizetype(length))
        return decoded;

    // Exactly `count` arguments, each in UTF-8 and ended by a carriage return.
    const QByteArrayView body = received.sliced(kHeaderSize, qsizetype(length));
    if (body.count('\r') != count || (!body.isEmpty() && !body.endsWith('\r'))) {
        decoded.status = Decoded::Status::Malformed;
        return decoded;
    }
    // Stateless: a sequence cut off at the end of one argument is an error, not
    // carried into the next. A leading U+FEFF is part of the argument, not a
    // byte order mark to drop.
    QStringDecoder utf8(
        QStringDecoder::Utf8, QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    decoded.arguments.reserve(count);
    qsizetype start = 0;
    for (qint32 i = 0; i < count; ++i) {
        const qsizetype end = body.indexOf('\r', start);
        decoded.arguments.append(utf8(body.sliced(start, end - start)));
        start = end + 1;
    }
    if (utf8.hasError()) {
        decoded.status = Decoded::Status::Malformed;
        decoded.arguments.clear();
        return decoded;
    }
    decoded.status = Decoded::Status::Complete;
    return decoded;
}

void TUniqueInstance::setCommandLine(int argc, const char* const* argv)
{
#ifdef Q_OS_WIN
    // argv is in the ANSI code page there: the wide command line has every
    // character. Qt takes its own options out of the list it gives, and drops
    // a leading U+FEFF from each argument as it decodes it; each of its
    // arguments is matched, in order, to the one it came from.
    Q_UNUSED(argc);
    Q_UNUSED(argv);
    int count = 0;
    LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (!wide)
        return;
    QStringList given;
    for (int i = 1; i < count; ++i)
        given << QString(reinterpret_cast<const QChar*>(wide[i]), qsizetype(wcslen(wide[i])));
    LocalFree(wide);
    QStringList arguments;
    qsizetype at = 0;
    for (const QString& argument : QCoreApplication::arguments().mid(1)) {
        auto decoded = [](const QString& text) { return text.startsWith(u'\uFEFF') ? text.mid(1) : text; };
        while (at < given.size() && decoded(given[at]) != argument)
            ++at;
        arguments << (at < given.size() ? given[at++] : argument);
    }
    commandLine() = std::move(arguments);
#else
    // QCoreApplication::arguments() drops a leading U+FEFF from each argument,
    // as Qt's UTF-8 decoding does: it is a character of the argument here.
    QStringDecoder utf8(
        QStringDecoder::Utf8, QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments << utf8(QByteArrayView(argv[i]));
    commandLine() = std::move(arguments);
#endif
}

TUniqueInstance::Outcome TUniqueInstance::Loaded()
{
    return check(commandLine() ? *commandLine() : QCoreApplication::arguments().mid(1));
}

TUniqueInstance::Outcome TUniqueInstance::check(const QStringList& arguments)
{
    if (!m_enabled)
        return Outcome::Disabled;
    const Place place = findPlace();
    // Anywhere but a private folder another user could reach the endpoint or
    // take its name first; refusing to start would lock the user out.
    if (!place.problem.isEmpty())
        tell(place.problem);
    if (place.folder.isEmpty())
        return Outcome::Unguarded;
    return claimOrHandOver(place.folder, arguments);
}

// Without the lock, two copies started at once could both find no endpoint
// and both listen (on Windows two servers can even share one pipe name). It
// is held only until this start is either the running copy or connected to
// it: sending and waiting for the answer need no lock, and many starts can
// then hand over at once.
TUniqueInstance::Outcome TUniqueInstance::claimOrHandOver(const QString& folder, const QStringList& arguments)
{
    const QDeadlineTimer deadline(kHandOverWaitMs);
    // Formed once: the folder was looked at once, by the caller.
    const QString name = serverNameIn(folder);
    StartLock lock(startLockPath(folder));
    if (const std::optional<Outcome> failed = takeStartLock(lock, deadline))
        return *failed;
    EndpointSocket socket;
    if (const std::optional<Outcome> outcome = connectOrListen(socket, name, deadline))
        return *outcome;
    lock.release();
    return handOver(socket, arguments, deadline);
}

std::optional<TUniqueInstance::Outcome> TUniqueInstance::takeStartLock(StartLock& lock, const QDeadlineTimer& deadline)
{
    for (;;) {
        switch (lock.tryTake()) {
        case StartLock::Result::Taken:
            return std::nullopt;
        case StartLock::Result::Failed:
            // A private folder that cannot be written to (a read-only file system).
            tell(QStringLiteral("Varnel: cannot create %1; running without a single-instance guard")
                     .arg(QDir::toNativeSeparators(lock.path())));
            return Outcome::Unguarded;
        case StartLock::Result::Busy:
            break;
        }
        if (deadline.hasExpired()) {
            tell(QStringLiteral("Varnel: another start of the program does not let go of %1; this start ends")
                     .arg(QDir::toNativeSeparators(lock.path())));
            return Outcome::NotAnswered;
        }
        QThread::msleep(kLockPollMs);
    }
}

std::optional<TUniqueInstance::Outcome> TUniqueInstance::connectOrListen(
    EndpointSocket& socket, const QString& name, const QDeadlineTimer& deadline)
{
    socket.connectToServer(name);
    if (socket.waitForConnected(int(deadline.remainingTime())))
        return std::nullopt;
    switch (socket.error()) {
    case EndpointSocket::ServerNotFoundError:
    case EndpointSocket::ConnectionRefusedError:
        // No endpoint, or one left behind by a copy that is gone.
        return listen(name);
    default:
        // Alive but not accepting (a timeout), or not reachable: another
        // copy may well be running, so this start must not become one.
        tell(QStringLiteral("Varnel: the running copy at %1 cannot be reached (%2); this start ends")
                 .arg(name, socket.errorString()));
        return Outcome::NotAnswered;
    }
}

TUniqueInstance::Outcome TUniqueInstance::handOver(
    EndpointSocket& socket, const QStringList& arguments, const QDeadlineTimer& deadline)
{
    // Without a handler the running copy would ignore the message: nothing to send.
    if (!m_onOtherInstance)
        return Outcome::Handed;
    socket.write(encodeMessage(arguments));
    while (socket.bytesToWrite() > 0 && socket.waitForBytesWritten(int(deadline.remainingTime()))) { }
    // The bytes being written says nothing about the running copy having them:
    // it answers once it has queued the message.
    while (socket.bytesAvailable() < 1 && socket.state() == EndpointSocket::ConnectedState
        && socket.waitForReadyRead(int(deadline.remainingTime()))) { }
    char answer = 0;
    if (socket.read(&answer, 1) == 1 && answer == kAnswer)
        return Outcome::Handed;
    tell(QStringLiteral("Varnel: the running copy did not take the arguments of this start; this start ends"));
    return Outcome::NotAnswered;
}

TUniqueInstance::Outcome TUniqueInstance::listen(const QString& name)
{
#ifdef Q_OS_WIN
    // A pipe's default access lets every user of the machine open it for
    // reading; this one is for its own user only. (Not elsewhere: there Qt
    // then binds under another name and renames over the endpoint, which
    // would silently take over a live one.)
    m_server.setSocketOptions(QLocalServer::UserAccessOption);
#else
    // No socket option: with one, Qt binds elsewhere and renames over the
    // name, which would silently take over a live endpoint.
    EndpointServer::removeServer(name);
#endif
    if (!m_server.listen(name)) {
        tell(QStringLiteral("Varnel: cannot create the endpoint %1 (%2); running without a single-instance guard")
                 .arg(name, m_server.errorString()));
        return Outcome::Unguarded;
    }
    if (m_onOtherInstance)
        m_updateTimer.start();
    return Outcome::FirstCopy;
}

void TUniqueInstance::release()
{
    m_updateTimer.stop();
    m_roomTimer.stop();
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
    // Connections beyond the bound stay with the server, unread, until a place
    // is free or made; a start among them waits, it is not turned away.
    while (m_server.hasPendingConnections()) {
        if (m_clients.size() >= kMaxClients && !makeRoom())
            return;
        EndpointSocket* socket = m_server.nextPendingConnection();
        if (!socket)
            return;
        auto* client = new Client;
        client->socket = socket;
        client->deadline = new QTimer(socket);
        client->deadline->setSingleShot(true);
        client->lastHeard = m_clock.elapsed();
        m_clients.append(client);
        connect(client->deadline, &QTimer::timeout, this, [this, socket] { clientTimedOut(socket); });
        client->deadline->start(kClientTimeoutMs);
        connect(socket, &EndpointSocket::readyRead, this, [this, socket] { readClient(socket); });
        connect(socket, &EndpointSocket::disconnected, this, [this, socket] { dropClient(socket); });
        readClient(socket);
        // A client that left while it waited to be taken up: the server's
        // socket saw it go before anyone listened for its disconnection. What
        // it sent has been read; its place is free at once.
        if (Client* gone = findClient(socket); gone && socket->state() != EndpointSocket::ConnectedState)
            removeClient(gone);
    }
}

bool TUniqueInstance::makeRoom()
{
    Client* quietest = nullptr;
    for (Client* client : std::as_const(m_clients)) {
        if (!client->complete && (!quietest || client->lastHeard < quietest->lastHeard))
            quietest = client;
    }
    // Every place holds a whole message: they are freed as the queue empties.
    if (!quietest)
        return false;
    // One taken up a moment ago may be a start between connecting and writing.
    const qint64 quiet = m_clock.elapsed() - quietest->lastHeard;
    if (quiet < kQuietMs) {
        m_roomTimer.start(int(kQuietMs - quiet));
        return false;
    }
    removeClient(quietest);
    return true;
}

TUniqueInstance::Client* TUniqueInstance::findClient(const EndpointSocket* socket) const
{
    const auto found = std::find_if(
        m_clients.begin(), m_clients.end(), [socket](const Client* client) { return client->socket == socket; });
    return found == m_clients.end() ? nullptr : *found;
}

void TUniqueInstance::readClient(EndpointSocket* socket)
{
    Client* found = findClient(socket);
    if (!found)
        return;
    Client& client = *found;

    while (socket->bytesAvailable() > 0) {
        if (client.complete) {
            // Nothing may follow the message; bytes after it are dropped unread.
            socket->skip(socket->bytesAvailable());
            return;
        }
        const QByteArray bytes = socket->read(kHeaderSize + kMaxBody - client.buffer.size());
        if (bytes.isEmpty())
            return;
        client.buffer += bytes;
        client.lastHeard = m_clock.elapsed();
        Decoded decoded = decodeMessage(client.buffer);
        if (decoded.status == Decoded::Status::Malformed) {
            dropClient(socket);
            return;
        }
        if (decoded.status == Decoded::Status::Complete) {
            client.complete = true;
            client.arguments = std::move(decoded.arguments);
            client.buffer.clear();
            // From here on any wait is this copy's, not the client's.
            client.deadline->stop();
            // May drop this client at once, through the socket's disconnection.
            queueWaiting();
            return;
        }
    }
}

void TUniqueInstance::clientTimedOut(EndpointSocket* socket)
{
    // Bytes that came in while this copy was too busy to read them still count.
    readClient(socket);
    const Client* client = findClient(socket);
    if (client && !client->complete)
        dropClient(socket);
}

void TUniqueInstance::queueWaiting()
{
    while (m_queue.size() < kMaxQueued) {
        const auto found = std::find_if(m_clients.begin(), m_clients.end(),
            [](const Client* client) { return client->complete && !client->answered; });
        if (found == m_clients.end())
            return;
        Client& client = **found;
        m_queue.append(std::exchange(client.arguments, {}));
        client.answered = true;
        EndpointSocket* socket = client.socket;
        // A start that is gone already has its message taken all the same.
        if (socket->state() != EndpointSocket::ConnectedState)
            continue;
        socket->write(&kAnswer, 1);
        socket->flush();
        // May drop the client at once, through the socket's disconnection.
        socket->disconnectFromServer();
    }
}

void TUniqueInstance::dropClient(EndpointSocket* socket)
{
    Client* client = findClient(socket);
    if (!client)
        return;
    removeClient(client);
    // A place is free for a connection that waits; taken up from the event
    // loop, not from inside the signal of the one that ended.
    if (m_server.hasPendingConnections())
        QMetaObject::invokeMethod(this, &TUniqueInstance::acceptClients, Qt::QueuedConnection);
}

void TUniqueInstance::removeClient(Client* client)
{
    m_clients.removeOne(client);
    EndpointSocket* socket = client->socket;
    // Maybe called from the socket's own signals: it goes once they have returned.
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
    // A start that waited for room has its message taken now.
    queueWaiting();
    m_onOtherInstance(this, qint32(message.size()), message);
}
