#pragma once

#include <QMainWindow>
#include <QScopedPointer>
#include <QString>

#include <string>

class QProgressBar;
class QStatusBar;
class FileListView;
class TFileDialog;

namespace Ui {
class TMainForm;
}

// The program's one working window: the file list, its commands and the
// status and progress of the jobs it starts.
class TMainForm final : public QMainWindow
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TMainForm)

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
    QProgressBar* PB1() const;
    TFileDialog* OD1() const { return m_OD1; }

    // Where GetVersionString() reads the version resource on platforms whose
    // executables carry none of their own; a hook for tests.
    static void setVersionResourcePath(const QString& path);
    // The locale's thousands separator is read once at construction; a hook for tests.
    void setThousandsSeparator(const QString& separator) { m_thousandsSeparator = separator.toStdString(); }

    void FormCreate();
    void FormResize();

    void Label1Click();
    void Label1MouseEnter();
    void Label1MouseLeave();

    void MMSelectFilesClick();
    void MMClearItemsClick();
    void MMMenuQuitClick();

    void SBut_UpClick();
    void SBut_DownClick();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void placePanelControls();
    void showTotal();

    QScopedPointer<Ui::TMainForm> m_ui;
    TFileDialog* m_OD1;
    std::string m_thousandsSeparator;
};

// The main window while it exists: the writer thread's reports reach the status
// and progress bars through it. Set before the window's own construction runs
// and cleared when it is destroyed.
extern TMainForm* MainForm;
