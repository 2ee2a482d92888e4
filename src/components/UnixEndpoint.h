#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

class QSocketNotifier;

// A local stream socket on a path, the part of QLocalSocket and QLocalServer
// that the single-instance guard uses, with their names and meanings, on an
// AF_UNIX socket and Qt Core alone: Qt Network, loaded for nothing else, costs
// a start more than all of the guard's own work. Elsewhere than Windows only.
class UnixEndpointSocket final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(UnixEndpointSocket)

public:
    enum LocalSocketError
    {
        ConnectionRefusedError,
        ServerNotFoundError,
        SocketAccessError,
        SocketTimeoutError,
        UnknownSocketError,
    };
    enum LocalSocketState
    {
        UnconnectedState,
        ConnectedState,
    };

    explicit UnixEndpointSocket(QObject* parent = nullptr);
    ~UnixEndpointSocket() override;

    // A start's side, blocking: connects to the endpoint at `path`, waiting
    // while its queue of connections is full.
    void connectToServer(const QString& path);
    bool waitForConnected(int msecs);
    LocalSocketError error() const { return m_error; }
    QString errorString() const { return m_errorString; }
    bool waitForBytesWritten(int msecs);
    bool waitForReadyRead(int msecs);

    LocalSocketState state() const { return m_fd >= 0 && !m_connecting ? ConnectedState : UnconnectedState; }
    qint64 bytesAvailable() const { return m_readBuffer.size(); }
    qint64 bytesToWrite() const { return m_writeBuffer.size(); }
    QByteArray read(qint64 maxSize);
    qint64 read(char* data, qint64 maxSize);
    qint64 skip(qint64 maxSize);
    qint64 write(const char* data, qint64 size);
    qint64 write(const QByteArray& bytes) { return write(bytes.constData(), bytes.size()); }
    bool flush();
    // Sends what is still to be written, then closes.
    void disconnectFromServer();
    void abort();

signals:
    void readyRead();
    void disconnected();

private:
    friend class UnixEndpointServer;
    // The running copy's side: a connection it has taken, read from its event loop.
    void adopt(int fd);
    void readWaiting();
    // Reads what has come; false at its end or on an error, when the socket has closed.
    bool fill();
    bool flushFor(int msecs);
    void closeSocket();
    void fail(LocalSocketError error, const QString& text);

    int m_fd = -1;
    // Connected only once the endpoint's full queue has room.
    bool m_connecting = false;
    QString m_path;
    QSocketNotifier* m_notifier = nullptr;
    QByteArray m_readBuffer;
    QByteArray m_writeBuffer;
    LocalSocketError m_error = UnknownSocketError;
    QString m_errorString;
};

class UnixEndpointServer final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(UnixEndpointServer)

public:
    explicit UnixEndpointServer(QObject* parent = nullptr);
    ~UnixEndpointServer() override;

    static bool removeServer(const QString& path);
    // Binds `path`, which must not exist: a live endpoint there is never taken over.
    bool listen(const QString& path);
    bool isListening() const { return m_fd >= 0; }
    QString errorString() const { return m_errorString; }
    // Removes the endpoint's path, as QLocalServer does.
    void close();
    // Connections wait in the system's queue until they are taken; the
    // signal comes again only once every waiting one has been taken.
    bool hasPendingConnections();
    UnixEndpointSocket* nextPendingConnection();

signals:
    void newConnection();

private:
    int m_fd = -1;
    QString m_path;
    QSocketNotifier* m_notifier = nullptr;
    QString m_errorString;
};
