#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <functional>
#include <optional>

#ifdef Q_OS_WIN
#include <QLocalServer>
#include <QLocalSocket>
// The endpoint is a named pipe there, which only Qt Network serves.
using EndpointServer = QLocalServer;
using EndpointSocket = QLocalSocket;
#else
#include "UnixEndpoint.h"
using EndpointServer = UnixEndpointServer;
using EndpointSocket = UnixEndpointSocket;
#endif

// Keeps one running copy of the program per user and desktop session.
//
// The first copy listens on a local endpoint named "tuniqueinstance_" plus the
// identifier, in a folder private to the user (on Windows, a named pipe whose
// name also carries the user's SID and the desktop session). A later start
// finds it, hands it its command-line arguments as one message and ends
// without showing a window. The running copy answers each message with one
// byte once it has queued it, and passes at most one queued message per
// UpdateInterval to OnOtherInstance.
//
// Message: "TUI1", the argument count (32-bit, big-endian), the body length
// (32-bit, big-endian), then the body: each argument in UTF-8 followed by a
// carriage return.
class TUniqueInstance final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TUniqueInstance)
    Q_PROPERTY(bool Enabled READ Enabled WRITE setEnabled)
    Q_PROPERTY(QString Identifier READ Identifier WRITE setIdentifier)
    Q_PROPERTY(int UpdateInterval READ UpdateInterval WRITE setUpdateInterval)

public:
    using OtherInstanceHandler
        = std::function<void(TUniqueInstance* Sender, qint32 ParamCount, const QStringList& Parameters)>;

    // What the start-up check found.
    enum class Outcome
    {
        Disabled,
        // This is the running copy now; it listens on the endpoint.
        FirstCopy,
        // Another copy runs and has taken this start's message.
        Handed,
        // Another copy runs but did not take the message; this start ends anyway.
        NotAnswered,
        // The endpoint could not be created; this copy runs without the guard.
        Unguarded,
    };

    explicit TUniqueInstance(QObject* owner);
    ~TUniqueInstance() override;

    bool Enabled() const { return m_enabled; }
    void setEnabled(bool enabled) { m_enabled = enabled; }
    QString Identifier() const { return m_identifier; }
    void setIdentifier(const QString& identifier) { m_identifier = identifier; }
    int UpdateInterval() const { return m_updateInterval; }
    void setUpdateInterval(int milliseconds);
    void setOnOtherInstance(OtherInstanceHandler handler) { m_onOtherInstance = std::move(handler); }

    // "tuniqueinstance_" followed by the identifier.
    QString endpointName() const;
    // Where the endpoint lives. Elsewhere than Windows a socket in
    // privateFolder(); on Windows a pipe name, which is machine-wide: the
    // user's SID and the session id follow the endpoint name. Empty when there
    // is no private folder. Only tests read it: they reach the running copy
    // where a start does, without forming the pipe's name a second time.
    QString serverName() const;
    // The folder that holds the lock file (and elsewhere than Windows the
    // socket and the list of running jobs): the same for every process of the
    // user, whatever its environment. Elsewhere than Windows /tmp/varnel-<uid>,
    // made private to the user; when that is not a folder of this user's
    // closed to others, $XDG_RUNTIME_DIR or Qt's fallback runtime-<user> in
    // the temporary folder, on the same terms. On Windows the user's local
    // application data folder. Empty when there is none.
    static QString privateFolder();

    // The program's arguments, from main() once the application object has
    // taken its own: QCoreApplication::arguments() does not give them exactly.
    // Until it is called, Loaded() passes those.
    static void setCommandLine(int argc, const char* const* argv);

    // The check once the owning window's components exist: claims the endpoint,
    // or hands `arguments` to the running copy. What to do about a copy that
    // runs already (show no window, end) is the caller's: the outcome says
    // whether there is one. Loaded() passes the program's own arguments.
    Outcome check(const QStringList& arguments);
    Outcome Loaded();

    // Gives up the endpoint, so that a new start runs as the first copy while
    // this process is still finishing its work.
    void release();

    static QByteArray encodeMessage(const QStringList& arguments);
    // One message decoded from the bytes received so far: too few yet, not a
    // message a start sends (no more bytes can mend it), or the arguments.
    struct Decoded
    {
        enum class Status
        {
            Incomplete,
            Malformed,
            Complete
        };
        Status status = Status::Incomplete;
        QStringList arguments;
    };
    static Decoded decodeMessage(QByteArrayView received);
    // Bounds of a message this copy accepts; a longer one is dropped.
    static constexpr qsizetype kMaxBody = 1024 * 1024;
    static constexpr char kAnswer = '\x06';
    // Any local program of this user can connect. These bounds keep what it
    // can hold down, never a real start out: a start beyond them waits its
    // turn. At most this many connections are read at once. When another one
    // waits, the connection quiet longest without a whole message is cut off
    // to make room once it has been quiet for kQuietMs: a real start sends its
    // message as soon as it is connected, so clients that say nothing or stall
    // cannot keep it waiting, and one that is gone frees its place at once. A
    // whole message keeps its place until it has been queued.
    static constexpr qsizetype kMaxClients = 8;
    // Far longer than a real start takes between connecting and sending its
    // message, and short enough that a crowd of idle clients costs a start
    // behind them little: eight of them per this time.
    static constexpr int kQuietMs = 100;
    // At most this many messages wait for OnOtherInstance; a complete message
    // beyond them keeps its start waiting for the answer until one is passed on.
    static constexpr qsizetype kMaxQueued = 16;
    // A connection whose message is not complete this long after it was taken
    // up is cut off.
    static constexpr int kClientTimeoutMs = 5000;

private:
    struct Client;
    class StartLock;
    using Message = QStringList;
    // privateFolder(), and the line to say about it when it is not the first choice or there is none.
    struct Place
    {
        QString folder;
        QString problem;
    };

    static Place findPlace();
    // serverName() for the private folder `folder`, already looked up.
    QString serverNameIn(const QString& folder) const;
    QString startLockPath(const QString& folder) const;
    Outcome claimOrHandOver(const QString& folder, const QStringList& arguments);
    // Nothing once taken, else what the start comes to.
    static std::optional<Outcome> takeStartLock(StartLock& lock, const QDeadlineTimer& deadline);
    // Nothing once connected to the running copy, else what the start comes to:
    // the running copy itself, or unable to reach one that runs.
    std::optional<Outcome> connectOrListen(EndpointSocket& socket, const QString& name, const QDeadlineTimer& deadline);
    Outcome handOver(EndpointSocket& socket, const QStringList& arguments, const QDeadlineTimer& deadline);
    Outcome listen(const QString& name);
    void acceptClients();
    Client* findClient(const EndpointSocket* socket) const;
    void readClient(EndpointSocket* socket);
    void clientTimedOut(EndpointSocket* socket);
    void queueWaiting();
    void dropClient(EndpointSocket* socket);
    // Cuts off the connection quiet longest without a whole message, if it
    // has been quiet long enough; otherwise false, and it comes back when it
    // has been.
    bool makeRoom();
    void removeClient(Client* client);
    void deliverOne();

    bool m_enabled = true;
    QString m_identifier;
    int m_updateInterval = 1000;
    OtherInstanceHandler m_onOtherInstance;

    EndpointServer m_server;
    QTimer m_updateTimer;
    QList<Client*> m_clients;
    QList<Message> m_queue;
    // When clients were last heard from: taken up, or bytes read.
    QElapsedTimer m_clock;
    // Takes up waiting connections once a client has been quiet long enough
    // to make room for them.
    QTimer m_roomTimer;
};
