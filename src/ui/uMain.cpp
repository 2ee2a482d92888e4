#include "uMain.h"

#include "FileIo.h"
#include "FileListModel.h"
#include "FileListView.h"
#include "HandlerGuard.h"
#include "LightFace.h"
#include "Locale.h"
#include "PaintPacer.h"
#include "PathParts.h"
#include "ScreenCursor.h"
#include "SizeText.h"
#include "StatusBarWriter.h"
#include "TApplication.h"
#include "TFileDialog.h"
#include "TMyThread.h"
#include "TUniqueInstance.h"
#include "TXMLPropStorage.h"
#include "VersionInfo.h"
#include "uabout.h"
#include "ui_uMain.h"

#include <QCloseEvent>
#include <QDir>
#include <QEvent>
#include <QFile>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QProgressBar>
#include <QScreen>
#include <QShortcut>
#include <QShowEvent>
#include <QStatusBar>
#include <QToolButton>

#include <algorithm>
#include <span>

#ifdef Q_OS_WIN
#include "ProgramResource.h"
#endif

TMainForm* MainForm = nullptr;

namespace {

QString defaultVersionResourcePath()
{
    return QStringLiteral(":/version/VS_VERSIONINFO");
}

QString& versionResourcePath()
{
    static QString path = defaultVersionResourcePath();
    return path;
}

QString& sessionFileName()
{
    static QString path;
    return path;
}

// The program's own column widths, kept exactly: set again at every resize,
// also after the user has dragged a divider, and a Size column of 75 pixels.
constexpr int kNameColumnWidth = 150;
constexpr int kSizeColumnWidth = 75;
constexpr int kColumnSlack = 5;

} // namespace

TMainForm::TMainForm(QWidget* parent) : QMainWindow(parent), m_ui(nullptr), m_OD1(nullptr), m_SD1(nullptr)
{
    // The program-wide reference, set before anything of the window is built.
    MainForm = this;
    buildFromLayout();
    createSessionStore();
    // Before anything is shown: a second start hands its arguments over here.
    // The start-up code reads the outcome, and shows no window when another
    // copy runs.
    m_guardOutcome = createGuard()->Loaded();
    ListView1()->rows()->setThousandsSeparator(varnel::thousandsSeparator());
    setUpControls();
    createDialogs();
    connectCommands();
    FormCreate();
    m_XMLPropStorage1->ownerCreated();
}

void TMainForm::buildFromLayout()
{
    m_ui.reset(new Ui::TMainForm);
    m_ui->setupUi(this);
    // uic applies only the size of the window's design bounds; its position
    // is the one the window opens at until a session restores another.
    move(694, 218);
    m_designBounds = QRect(pos(), size());
    // A job's reports would otherwise have the window drawn far more often
    // than the screen can show it, with the job waiting each time.
    new PaintPacer(this);
}

void TMainForm::createSessionStore()
{
    m_XMLPropStorage1 = new TXMLPropStorage(this);
    m_XMLPropStorage1->setObjectName(QStringLiteral("XMLPropStorage1"));
    m_XMLPropStorage1->setFileName(sessionFileName());
}

TUniqueInstance* TMainForm::createGuard()
{
    m_UniqueInstance1 = new TUniqueInstance(this);
    m_UniqueInstance1->setObjectName(QStringLiteral("UniqueInstance1"));
    m_UniqueInstance1->setIdentifier(QStringLiteral("{0E16336C-3DC3-4074-8057-83D96A24954A}"));
    m_UniqueInstance1->setUpdateInterval(1000);
    m_UniqueInstance1->setOnOtherInstance([this](QObject* sender, qint32 paramCount, const QStringList& parameters) {
        HandlerGuard::guard([&] { UniqueInstance1OtherInstance(sender, paramCount, parameters); })();
    });
    return m_UniqueInstance1;
}

void TMainForm::setUpControls()
{
    // Font details .ui cannot state: a character height in pixels and a fixed
    // pitch, falling back to any typewriter face where Courier New is missing.
    QFont questionFont = m_ui->Label1->font();
    questionFont.setPixelSize(27);
    questionFont.setFixedPitch(true);
    questionFont.setStyleHint(QFont::TypeWriter);
    m_ui->Label1->setFont(questionFont);
    // The "?" is blue, which a dark theme's panel would swallow: the panel
    // keeps a light face of its own.
    QPalette face = m_ui->Panel1->palette();
    face.setColor(QPalette::Window, lightFace());
    m_ui->Panel1->setPalette(face);
    m_ui->Panel1->setAutoFillBackground(true);

    m_ui->Label1->installEventFilter(this);
    m_ui->Panel1->installEventFilter(this);
    // The list's size follows the window's, and its resize comes after the
    // window's layout has placed it, also at the first show: the columns are
    // fitted then.
    m_ui->ListView1->installEventFilter(this);
    // The move buttons are pressed with Return and Enter as well as Space.
    m_ui->SBut_Up->installEventFilter(this);
    m_ui->SBut_Down->installEventFilter(this);
    m_ui->SB1->setSizeGripEnabled(false);
    m_statusWriter = new StatusBarWriter(
        m_ui->SB1, [](const QString& failure) { TApplication::instance()->failureUnseen(failure); });
    // No accessible name for the status bar: Qt names it after its message and
    // announces each new one as a change of that name, which a fixed name stops.

    // The widths the layout stores; the first resize sets the working ones.
    ListView1()->horizontalHeader()->resizeSection(FileListModel::NameColumn, 100);
    ListView1()->horizontalHeader()->resizeSection(FileListModel::SizeColumn, 75);
    ListView1()->horizontalHeader()->resizeSection(FileListModel::FolderColumn, 100);
}

void TMainForm::createDialogs()
{
    m_OD1 = new TFileDialog(TFileDialog::Kind::Open, this);
    m_OD1->setObjectName(QStringLiteral("OD1"));
    m_OD1->setTitle(QStringLiteral("Open existing file"));
    m_OD1->setFilters(
        { QStringLiteral("General Text Files (*.txt *.xyz *.csv *.asc)"), QStringLiteral("All Files (*)") });
    m_OD1->setMultiSelect(true);
    m_OD1->setInitialDir(QDir::toNativeSeparators(QDir::homePath()));

    m_SD1 = new TFileDialog(TFileDialog::Kind::Save, this);
    m_SD1->setObjectName(QStringLiteral("SD1"));
    m_SD1->setTitle(QStringLiteral("Save concatenated file as"));
    m_SD1->setFilters({ QStringLiteral("Text (*.txt)"), QStringLiteral("XYZ (*.xyz)"), QStringLiteral("CSV (*.csv)"),
        QStringLiteral("ASC (*.asc)") });
}

void TMainForm::connectCommands()
{
    // The layout's keys are the program's own, kept exactly: Ctrl+C concatenates
    // and Ctrl+X clears the list, whatever the clipboard's custom.
    connect(m_ui->MMSelectFiles, &QAction::triggered, this, HandlerGuard::guard([this] { MMSelectFilesClick(); }));
    connect(m_ui->MMClearItems, &QAction::triggered, this, HandlerGuard::guard([this] { MMClearItemsClick(); }));
    connect(m_ui->MMMenuQuit, &QAction::triggered, this, HandlerGuard::guard([this] { MMMenuQuitClick(); }));
    connect(m_ui->MMConcatFiles, &QAction::triggered, this, HandlerGuard::guard([this] { MMConcatFilesClick(); }));
    connect(m_ui->SBut_Up, &QToolButton::clicked, this, HandlerGuard::guard([this] { SBut_UpClick(); }));
    connect(m_ui->SBut_Down, &QToolButton::clicked, this, HandlerGuard::guard([this] { SBut_DownClick(); }));
    // F1, the usual help key, does what a click on "?" does: the label takes
    // no focus, so without it the About window is out of the keyboard's reach.
    auto* aboutKey = new QShortcut(QKeySequence(Qt::Key_F1), this);
    connect(aboutKey, &QShortcut::activated, this, HandlerGuard::guard([this] { Label1Click(); }));
}

TMainForm::~TMainForm()
{
    // The window is still whole here; the store reads its bounds.
    m_XMLPropStorage1->ownerDestroying();
    // Read only to clear it: a window made since may have taken it over.
    if (MainForm == this)
        MainForm = nullptr;
}

FileListView* TMainForm::ListView1() const
{
    return m_ui->ListView1;
}

QStatusBar* TMainForm::SB1() const
{
    return m_ui->SB1;
}

QProgressBar* TMainForm::PB1() const
{
    return m_ui->PB1;
}

void TMainForm::setSessionFileName(const QString& path)
{
    sessionFileName() = path;
}

QPoint TMainForm::normalFramePosition() const
{
    if (!(windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen)))
        return pos();
    // normalGeometry() is the inside of the window; the frame sits around it,
    // though not as it does now: a full-screen window has none.
    const QPoint offset = m_normalFrameOffset.value_or(geometry().topLeft() - frameGeometry().topLeft());
    return normalGeometry().topLeft() - offset;
}

void TMainForm::moveEvent(QMoveEvent* event)
{
    QMainWindow::moveEvent(event);
    if (isVisible() && !(windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen | Qt::WindowMinimized)))
        m_normalFrameOffset = geometry().topLeft() - frameGeometry().topLeft();
}

int TMainForm::Left() const
{
    return normalFramePosition().x();
}

void TMainForm::setLeft(int left)
{
    move(left, normalFramePosition().y());
}

int TMainForm::Top() const
{
    return normalFramePosition().y();
}

void TMainForm::setTop(int top)
{
    move(normalFramePosition().x(), top);
}

int TMainForm::Width() const
{
    return normalGeometry().width();
}

void TMainForm::setWidth(int width)
{
    resize(width, height());
}

int TMainForm::Height() const
{
    return normalGeometry().height();
}

void TMainForm::setHeight(int height)
{
    resize(width(), height);
}

void TMainForm::showEvent(QShowEvent* event)
{
    // Fitted when first shown, not when created: a second start never shows
    // its window, and must store the bounds it read, not ones it moved itself.
    if (!m_placed) {
        m_placed = true;
        keepOnScreen();
    }
    QMainWindow::showEvent(event);
}

void TMainForm::keepOnScreen()
{
    if (windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen | Qt::WindowMinimized))
        return;
    const QList<QScreen*> screens = QGuiApplication::screens();
    if (screens.isEmpty())
        return;
    // The frame's size is known once the platform window exists (not on
    // every platform before it is mapped); its position may not be yet.
    const QSize frame = frameGeometry().size() - size();
    const QRect bounds(pos(), size() + frame);

    // The screen the window opens on: the one under its top left corner, else
    // the one holding most of it.
    const QScreen* target = QGuiApplication::screenAt(bounds.topLeft());
    if (!target) {
        qint64 largest = 0;
        for (const QScreen* screen : screens) {
            const QRect common = screen->geometry() & bounds;
            if (qint64(common.width()) * common.height() > largest) {
                largest = qint64(common.width()) * common.height();
                target = screen;
            }
        }
    }
    const bool offScreens = !target;
    if (offScreens)
        target = QGuiApplication::primaryScreen();
    const QRect available = target->availableGeometry();

    // A size no screen can hold (a damaged or hand-edited session) would cost
    // memory in proportion to its area, and be stored again at the close.
    const bool atDesignBounds = QRect(pos(), size()) == m_designBounds;
    const QSize limited = size().boundedTo(available.size() - frame).expandedTo(minimumSize());
    const bool cutDown = limited != size();
    if (cutDown)
        resize(limited);

    if (offScreens) {
        // Bounds saved on a monitor that is gone: back onto the primary screen.
        move(available.topLeft());
    } else if (cutDown || atDesignBounds) {
        // The design bounds on a small screen, or a window just cut down to
        // the screen: all of it onto the screen, moved as little as it takes.
        const QRect fitted(bounds.topLeft(), limited + frame);
        const int x = std::max(available.left(), std::min(fitted.left(), available.right() + 1 - fitted.width()));
        const int y = std::max(available.top(), std::min(fitted.top(), available.bottom() + 1 - fitted.height()));
        if (QPoint(x, y) != pos())
            move(x, y);
    }
}

void TMainForm::setVersionResourcePath(const QString& path)
{
    versionResourcePath() = path.isNull() ? defaultVersionResourcePath() : path;
}

QString TMainForm::GetVersionString() const
{
    try {
#ifdef Q_OS_WIN
        const std::vector<std::byte> resource = varnel::readOwnVersionResource();
        return QString::fromStdString(varnel::versionText(resource));
#else
        QFile file(versionResourcePath());
        if (!file.open(QIODevice::ReadOnly))
            return {};
        const QByteArray bytes = file.readAll();
        return QString::fromStdString(
            varnel::versionText(std::as_bytes(std::span(bytes.constData(), static_cast<std::size_t>(bytes.size())))));
#endif
    } catch (...) {
        // A version that cannot be read leaves the caption without it; nothing is reported.
        return {};
    }
}

void TMainForm::FormCreate()
{
    // The caption of the window being created, the one its layout stores.
    const QString storedCaption = windowTitle();
    // The program's own caption, kept exactly: " :: " and the version text's
    // leading blank make two blanks, and "_x64" stands on every system.
    setWindowTitle(storedCaption + QStringLiteral(" :: ") + GetVersionString() + QStringLiteral("_x64"));
    m_XMLPropStorage1->Restore();
    m_ui->MMConcatFiles->setEnabled(false);
}

void TMainForm::FormClose()
{
    m_XMLPropStorage1->Save();
}

bool TMainForm::event(QEvent* event)
{
    // QMainWindow shows status tips as the bar's text, and the menus send an
    // empty one whenever they open, close or are hovered: the total or a job's
    // last message would vanish. No command has a status tip; only the
    // program's own code writes the bar.
    if (event->type() == QEvent::StatusTip)
        return true;
    return QMainWindow::event(event);
}

void TMainForm::closeEvent(QCloseEvent* event)
{
    HandlerGuard::guard([this] { FormClose(); })();
    m_XMLPropStorage1->ownerClosed();
    // A failure on show as the window closes has been seen there.
    m_statusWriter->windowClosing();
    // Jobs may keep the process alive a while: a new start must not find this
    // copy's endpoint and end, but run as the first copy.
    m_UniqueInstance1->release();
    QMainWindow::closeEvent(event);
}

void TMainForm::UniqueInstance1OtherInstance(QObject* Sender, qint32 ParamCount, const QStringList& Parameters)
{
    // Another start's arguments are not used, and this window stays as it is.
    Q_UNUSED(Sender);
    Q_UNUSED(ParamCount);
    Q_UNUSED(Parameters);
}

void TMainForm::FormResize()
{
    QHeaderView* columns = ListView1()->horizontalHeader();
    columns->resizeSection(FileListModel::NameColumn, kNameColumnWidth);
    columns->resizeSection(FileListModel::SizeColumn, kSizeColumnWidth);
    const int folderWidth = ListView1()->width() - columns->sectionSize(FileListModel::NameColumn)
        - columns->sectionSize(FileListModel::SizeColumn) - kColumnSlack;
    columns->resizeSection(FileListModel::FolderColumn, folderWidth);
}

bool TMainForm::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_ui->Label1) {
        questionLabelEvent(event);
    } else if (watched == m_ui->Panel1 && event->type() == QEvent::Resize) {
        placePanelControls();
    } else if (watched == m_ui->ListView1 && event->type() == QEvent::Resize) {
        FormResize();
    } else if ((watched == m_ui->SBut_Up || watched == m_ui->SBut_Down) && event->type() == QEvent::KeyPress) {
        if (pressOnReturn(static_cast<QToolButton*>(watched), static_cast<QKeyEvent*>(event)))
            return true;
    }
    return QMainWindow::eventFilter(watched, event);
}

void TMainForm::questionLabelEvent(QEvent* event)
{
    switch (event->type()) {
    case QEvent::Enter:
        Label1MouseEnter();
        break;
    case QEvent::Leave:
        Label1MouseLeave();
        break;
    case QEvent::MouseButtonRelease: {
        // A click: released over the label, as a button takes it.
        const auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() == Qt::LeftButton && m_ui->Label1->rect().contains(mouse->position().toPoint()))
            HandlerGuard::guard([this] { Label1Click(); })();
        break;
    }
    default:
        break;
    }
}

bool TMainForm::pressOnReturn(QToolButton* button, const QKeyEvent* key)
{
    // A tool button takes only Space; keyboard users press a focused button
    // with Return or Enter as readily. Held down, these keys press it once, as
    // Space does.
    if ((key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter)
        || (key->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier)
        return false;
    if (!key->isAutoRepeat())
        button->click();
    return true;
}

void TMainForm::placePanelControls()
{
    // The panel's children follow its size the way their design anchors say:
    // the progress bar docked to the bottom, the button panel centred, the "?"
    // label kept above it.
    const QRect inside = m_ui->Panel1->contentsRect();
    m_ui->PB1->setGeometry(
        inside.left(), inside.bottom() + 1 - m_ui->PB1->height(), inside.width(), m_ui->PB1->height());
    QWidget* buttons = m_ui->Panel2;
    buttons->move((m_ui->Panel1->width() - buttons->width()) / 2, (m_ui->Panel1->height() - buttons->height()) / 2);
    QLabel* label = m_ui->Label1;
    label->move((m_ui->Panel1->width() - label->width()) / 2, label->y());
}

void TMainForm::Label1Click()
{
    if (fmabout)
        fmabout->execOver(this);
}

void TMainForm::Label1MouseEnter()
{
    ScreenCursor::set(Qt::PointingHandCursor);
}

void TMainForm::Label1MouseLeave()
{
    ScreenCursor::set(Qt::ArrowCursor);
}

void TMainForm::MMSelectFilesClick()
{
    PB1()->setValue(0);
    AddSelectedFiles();
    m_ui->MMConcatFiles->setEnabled(true);
}

void TMainForm::AddSelectedFiles()
{
    if (m_OD1->Execute()) {
        const QStringList chosen = m_OD1->files();
        std::vector<FileRow> added;
        added.reserve(static_cast<std::size_t>(chosen.size()));
        const std::string& separator = ListView1()->rows()->thousandsSeparator();
        for (const QString& path : chosen) {
            const std::string utf8 = path.toStdString();
            const varnel::PathParts parts = varnel::splitPath(utf8);
            const std::int64_t bytes = varnel::directoryEntrySize(utf8);
            added.push_back({ QString::fromStdString(parts.name),
                QString::fromStdString(varnel::sizeText(bytes, separator)), QString::fromStdString(parts.folder) });
        }
        ListView1()->rows()->appendRows(std::move(added));
        m_OD1->setInitialDir(QString::fromStdString(varnel::splitPath(m_OD1->fileName().toStdString()).folder));
    }
    showTotal();
}

void TMainForm::showTotal()
{
    const FileListModel* rows = ListView1()->rows();
    m_statusWriter->showCommandText(
        QString::fromStdString(varnel::totalLine(rows->totalKb(), rows->thousandsSeparator())));
}

void TMainForm::MMClearItemsClick()
{
    ListView1()->rows()->clear();
    m_statusWriter->showCommandText(QString());
    // As designed: back to 0, even under a running job.
    PB1()->setValue(0);
    m_ui->MMConcatFiles->setEnabled(false);
}

void TMainForm::MMMenuQuitClick()
{
    close();
}

void TMainForm::SBut_UpClick()
{
    moveSelectedRow(-1);
}

void TMainForm::SBut_DownClick()
{
    moveSelectedRow(+1);
}

void TMainForm::moveSelectedRow(int step)
{
    FileListView* list = ListView1();
    const int k = list->selectedIndex();
    // Nothing clicked yet, or an empty list: there is no row to move.
    if (k < 0)
        return;
    const int count = list->rows()->rowCount();
    // The program's own text, kept exactly: the row count and the selected
    // row's index before the move, not a message for the user.
    m_statusWriter->showCommandText(QString::number(count) + QLatin1Char(' ') + QString::number(k));
    const int target = k + step;
    if (target >= 0 && target < count) {
        ExchangeItems(list, k, target);
        list->selectOnly(target);
    } else {
        list->selectOnly(k);
    }
}

void TMainForm::ExchangeItems(FileListView* list, int i, int j)
{
    // The selection stays with the row index, not with the contents: callers
    // select the moved file's new row themselves.
    struct BatchUpdate
    {
        FileListView* view;
        explicit BatchUpdate(FileListView* v) : view(v) { view->beginUpdate(); }
        ~BatchUpdate() { view->endUpdate(); }
        Q_DISABLE_COPY_MOVE(BatchUpdate)
    } batch(list);

    FileListModel* rows = list->rows();
    const FileRow held = rows->row(i);
    rows->setRow(i, rows->row(j));
    rows->setRow(j, held);
}

void TMainForm::MMConcatFilesClick()
{
    ScreenCursor::set(Qt::WaitCursor);
    // As designed: back to 0, even under a running job.
    PB1()->setValue(0);
    try {
        ConcatenateFiles();
    } catch (...) {
        // The message box that reports the error should not come up under a busy cursor.
        ScreenCursor::set(Qt::ArrowCursor);
        throw;
    }
    ScreenCursor::set(Qt::ArrowCursor);
}

void TMainForm::ConcatenateFiles()
{
    QStringList fileList;
    const std::vector<FileRow>& rows = ListView1()->rows()->rows();
    // The program's own text, kept exactly: one less than the number of rows,
    // shown while the save dialog is up (-1 for an empty list).
    m_statusWriter->showCommandText(QString::number(qint64(rows.size()) - 1));
    fileList.reserve(qsizetype(rows.size()));
    for (const FileRow& row : rows)
        fileList << row.folder + row.name;

    if (!m_SD1->Execute())
        return;
    auto* thread = new TMyThread(true, m_statusWriter, PB1(), *TApplication::instance());
    thread->FFileList = std::move(fileList);
    thread->FOutputFileName = m_SD1->fileName();
    thread->setOnTerminate(this, [this](QObject* sender) { ThreadDone(sender); });
    thread->start();
}

void TMainForm::ThreadDone(QObject* sender)
{
    Q_UNUSED(sender);
}
