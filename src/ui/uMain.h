#pragma once

#include "TUniqueInstance.h"

#include <QMainWindow>
#include <QPoint>
#include <QRect>
#include <QScopedPointer>
#include <QString>

#include <optional>
#include <string>

class QKeyEvent;
class QProgressBar;
class QStatusBar;
class QToolButton;
class FileListView;
class StatusBarWriter;
class TFileDialog;
class TXMLPropStorage;

namespace Ui {
class TMainForm;
}

// The program's one working window: the file list, its commands and the
// status and progress of the jobs it starts.
class TMainForm final : public QMainWindow
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TMainForm)
    // The bounds the session keeps: the frame's position and the window's own
    // size, menu bar included; while maximised or minimised, the normal bounds.
    Q_PROPERTY(int Left READ Left WRITE setLeft)
    Q_PROPERTY(int Top READ Top WRITE setTop)
    Q_PROPERTY(int Width READ Width WRITE setWidth)
    Q_PROPERTY(int Height READ Height WRITE setHeight)
    // What XMLPropStorage1 keeps between runs.
    Q_PROPERTY(QString SessionProperties READ SessionProperties CONSTANT)

public:
    explicit TMainForm(QWidget* parent = nullptr);
    ~TMainForm() override;

    // " major.minor.release.build" of the program's own version resource; empty
    // when it cannot be read. Never throws.
    QString GetVersionString() const;

    void AddSelectedFiles();
    static void ExchangeItems(FileListView* list, int i, int j);

    FileListView* ListView1() const;
    QStatusBar* SB1() const;
    // The one way to write SB1, for the window's commands and its jobs alike.
    StatusBarWriter* statusWriter() const { return m_statusWriter; }
    QProgressBar* PB1() const;
    TFileDialog* OD1() const { return m_OD1; }
    TFileDialog* SD1() const { return m_SD1; }
    TUniqueInstance* UniqueInstance1() const { return m_UniqueInstance1; }
    // What UniqueInstance1 found when the window was created: whether another
    // copy of the program runs, which then has this start's arguments.
    TUniqueInstance::Outcome guardOutcome() const { return m_guardOutcome; }

    int Left() const;
    void setLeft(int left);
    int Top() const;
    void setTop(int top);
    int Width() const;
    void setWidth(int width);
    int Height() const;
    void setHeight(int height);
    QString SessionProperties() const { return QStringLiteral("Height;Left;Top;Width;OD1.InitialDir"); }

    // The session file of the windows created from now on; empty for the one
    // beside the executable. A hook for tests.
    static void setSessionFileName(const QString& path);

    // Where GetVersionString() reads the version resource on platforms whose
    // executables carry none of their own; a hook for tests.
    static void setVersionResourcePath(const QString& path);

    void FormCreate();
    void FormResize();
    void FormClose();
    void UniqueInstance1OtherInstance(QObject* Sender, qint32 ParamCount, const QStringList& Parameters);

    void Label1Click();
    void Label1MouseEnter();
    void Label1MouseLeave();

    void MMSelectFilesClick();
    void MMClearItemsClick();
    void MMMenuQuitClick();

    void MMConcatFilesClick();
    void ConcatenateFiles();
    // The writer thread's termination handler; it has nothing to do.
    void ThreadDone(QObject* sender);

    void SBut_UpClick();
    void SBut_DownClick();

protected:
    bool event(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The steps of the window's construction, in their order.
    void buildFromLayout();
    void createSessionStore();
    TUniqueInstance* createGuard();
    void setUpControls();
    void createDialogs();
    void connectCommands();

    void questionLabelEvent(QEvent* event);
    // Presses a focused move button on Return or Enter; true when the key was one of them.
    static bool pressOnReturn(QToolButton* button, const QKeyEvent* key);
    void placePanelControls();
    QPoint normalFramePosition() const;
    void keepOnScreen();
    void showTotal();
    // Moves the selected row one place up (-1) or down (+1) and keeps it selected.
    void moveSelectedRow(int step);

    QScopedPointer<Ui::TMainForm> m_ui;
    TFileDialog* m_OD1;
    TFileDialog* m_SD1;
    TXMLPropStorage* m_XMLPropStorage1 = nullptr;
    TUniqueInstance* m_UniqueInstance1 = nullptr;
    StatusBarWriter* m_statusWriter = nullptr;
    TUniqueInstance::Outcome m_guardOutcome = TUniqueInstance::Outcome::Disabled;
    // Where the window's inside sits in its frame, as last seen in the normal state.
    std::optional<QPoint> m_normalFrameOffset;
    // The bounds of the layout, before any session restores others.
    QRect m_designBounds;
    // Set at the first show, when the window has been fitted to its screen.
    bool m_placed = false;
};

// The main window while it exists. Set before the window's own construction
// runs and cleared when it is destroyed. The program's own code hands the
// window, or the bars, to whatever needs them, and reads this nowhere else.
extern TMainForm* MainForm;
