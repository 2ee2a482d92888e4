#pragma once

#include <QByteArray>
#include <QList>
#include <QLocalServer>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <functional>

class QLocalSocket;

// Keeps one running copy of the program per user and desktop session.
//
// The first copy listens on a local endpoint named "tuniqueinstance_" plus the
// identifier, in the user's own runtime folder. A later start finds it, hands
// it its command-line arguments as one message and ends without showing a
// window. The running copy answers each message with one byte once it has
// queued it, and passes at most one queued message per UpdateInterval to
// OnOtherInstance.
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
    // Where the endpoint lives: a socket in the user's runtime folder
    // ($XDG_RUNTIME_DIR, mode 0700), so no other user can reach or take it.
    QString serverName() const;

    // The check once the owning window's components exist: claims the endpoint,
    // or hands `arguments` to the running copy and tells the application not
    // to show its main window and to end its event loop. Loaded() passes the
    // program's own arguments.
    Outcome check(const QStringList& arguments);
    Outcome Loaded();

    bool isListening() const { return m_server.isListening(); }
    // Gives up the endpoint, so that a new start runs as the first copy while
    // this process is still finishing its work.
    void release();

    static QByteArray encodeMessage(const QStringList& arguments);
    // Bounds of a message this copy accepts; a longer one is dropped.
    static constexpr qsizetype kMaxBody = 1024 * 1024;
    static constexpr char kAnswer = '\x06';

private:
    struct Client;
    struct Message
    {
        qint32 count = 0;
        QByteArray body;
    };

    Outcome handOver(const QStringList& arguments);
    Outcome listen();
    void acceptClients();
    void readClient(QLocalSocket* socket);
    void dropClient(QLocalSocket* socket);
    void deliverOne();

    bool m_enabled = true;
    QString m_identifier;
    int m_updateInterval = 1000;
    OtherInstanceHandler m_onOtherInstance;

    QLocalServer m_server;
    QTimer m_updateTimer;
    QList<Client*> m_clients;
    QList<Message> m_queue;
};
