/*
 * Starts, closes and restarts TMainForm and checks what it takes from the XML session file and
 * what it leaves there. init() gives each test a new temporary folder and names a session file
 * inside it; start() builds the form, which reads that file, and closing or destroying the form is
 * what saves. The results are read back as raw bytes, as a flat list of document parts, or as the
 * MainForm attributes alone. Tests of the place the program picks by itself clear the file name
 * and change process-wide settings, which scope guards put back. Two tests run a copy of the real
 * executable against a form that already holds the single-instance endpoint.
 */
#include "FileIo.h"
#include "TApplication.h"
#include "TFileDialog.h"
#include "TUniqueInstance.h"
#include "TXMLPropStorage.h"
#include "TestSupport.h"
#include "uMain.h"

#include <QAction>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileDialog>
#include <QMessageBox>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QScreen>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QTest>
#include <QXmlStreamReader>

#include <algorithm>
#include <filesystem>
#include <memory>

#ifndef Q_OS_WIN
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#ifdef __linux__
#include <linux/fs.h>
#endif
#include <unistd.h>
#endif

using namespace Qt::StringLiterals;

namespace {

// Gives an empty array when the file cannot be opened, so a missing file and an empty one look
// alike here; tests for which that matters ask QFile::exists() as well.
QByteArray readAll(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

// A short or failed write ends the whole test program through qFatal(), so no test goes on with a
// half-made input file. The file is closed when the function returns, before any form reads it.
void writeAll(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        qFatal("cannot write %s", qPrintable(path));
}

// The document as a list of its parts in order, layout whitespace left out,
// e.g. "<CONFIG>", "@a=1", "#text", "</CONFIG>"; "error: ..." when it does not parse.
QStringList parts(const QByteArray& xml)
{
    QStringList list;
    QXmlStreamReader reader(xml);
    // With namespace processing on, the reader would take xmlns declarations out of the attribute
    // list. Off, "xmlns:v" and "v:rev" come through as written and can be compared.
    reader.setNamespaceProcessing(false);
    while (!reader.atEnd()) {
        switch (reader.readNext()) {
        case QXmlStreamReader::StartElement:
            list << u'<' + reader.qualifiedName().toString() + u'>';
            for (const QXmlStreamAttribute& attribute : reader.attributes())
                list << u'@' + attribute.qualifiedName().toString() + u'=' + attribute.value().toString();
            break;
        case QXmlStreamReader::EndElement:
            list << u"</"_s + reader.qualifiedName().toString() + u'>';
            break;
        case QXmlStreamReader::Characters:
            // The indentation between elements arrives as characters too. Dropping runs of pure
            // whitespace makes two files equal that differ only in layout. CDATA gets its own
            // prefix, so a section turned into plain escaped text still shows as a difference.
            if (!reader.isWhitespace())
                list << (reader.isCDATA() ? u"cdata:"_s : u"text:"_s) + reader.text().toString();
            break;
        case QXmlStreamReader::Comment:
            list << u"comment:"_s + reader.text().toString();
            break;
        case QXmlStreamReader::ProcessingInstruction:
            list << u"pi:"_s + reader.processingInstructionTarget().toString() + u' '
                    + reader.processingInstructionData().toString();
            break;
        // The XML declaration and the DOCTYPE fall through here and leave no entry, so tests that
        // care about them look at the raw bytes.
        default:
            break;
        }
    }
    // The error replaces everything gathered so far: a document that breaks off in the middle can
    // never compare equal to the parts before the break.
    if (reader.hasError())
        return { u"error: "_s + reader.errorString() };
    return list;
}

// The attributes of TApplication/MainForm beneath the document element, in file order.
QStringList mainFormAttributes(const QByteArray& xml)
{
    // Tracks the names of the open elements. A parse error ends the loop and returns what was
    // gathered up to it, so this function does not tell a broken file from a whole one; parts()
    // does.
    QStringList attributes;
    QStringList path;
    QXmlStreamReader reader(xml);
    while (!reader.atEnd()) {
        reader.readNext();
        if (reader.isStartElement()) {
            path << reader.name().toString();
            // mid(1) leaves out the document element, whatever its name:
            // CONFIG/TApplication/MainForm and Settings/TApplication/MainForm both match. A
            // MainForm at any other depth does not.
            if (path.mid(1) == QStringList({ u"TApplication"_s, u"MainForm"_s })) {
                for (const QXmlStreamAttribute& attribute : reader.attributes())
                    attributes << attribute.name().toString() + u'=' + attribute.value().toString();
            }
        } else if (reader.isEndElement()) {
            path.removeLast();
        }
    }
    return attributes;
}

// The parameters run left, top, width, height, while the attributes stand in alphabetical order as
// a save writes them; the numbered places map one to the other. The values are inserted without
// escaping, so a folder holding & or a quote must be passed already escaped.
QByteArray sessionFile(
    const QString& left, const QString& top, const QString& width, const QString& height, const QString& folder)
{
    return uR"(<?xml version="1.0" encoding="UTF-8"?>
<CONFIG>
  <TApplication>
    <MainForm MainForm_Height="%4" MainForm_Left="%1" MainForm_Top="%2" MainForm_Width="%3" OD1_InitialDir="%5"/>
  </TApplication>
</CONFIG>
)"_s.arg(left, top, width, height, folder)
        .toUtf8();
}

// A valid session file with a chain of elements beside the values, so that
// the document is `depth` elements deep.
QByteArray nested(std::size_t depth)
{
    // CONFIG is itself one level, so depth 100 needs 99 nested d elements. The depth must be at
    // least 1, as the unsigned subtraction would wrap at 0, and below 3 the MainForm branch is the
    // deeper one.
    const std::size_t chain = depth - 1;
    QByteArray xml = "<CONFIG><TApplication><MainForm MainForm_Left=\"5\"/></TApplication>";
    // Each level costs 7 bytes, 3 for the opening tag and 4 for the closing one; the 100 more
    // cover the fixed elements. This keeps the half-million-level rows from growing the buffer
    // again and again.
    xml.reserve(qsizetype(chain * 7 + 100));
    for (std::size_t i = 0; i < chain; ++i)
        xml += "<d>";
    for (std::size_t i = 0; i < chain; ++i)
        xml += "</d>";
    return xml + "</CONFIG>";
}

// Makes the file at a path one that a save cannot replace, in a way that
// holds for root too, and undoes it. On Windows (and under wine) the file is
// made read-only; elsewhere, where replacing a file is up to its folder, the
// folder is made read-only and, for root, immutable.
class Unreplaceable
{
public:
    explicit Unreplaceable(const QString& file) : m_file(file), m_folder(QFileInfo(file).absolutePath())
    {
#ifdef Q_OS_WIN
        QFile::setPermissions(m_file, QFileDevice::ReadOwner | QFileDevice::ReadUser | QFileDevice::ReadOther);
#else
        // Replacing a file means creating and renaming entries in its folder, so taking the write
        // bit from the folder is what blocks it, not the mode of the file. Read and search stay on
        // so that the file can still be read.
        QFile::setPermissions(m_folder, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
        // Root passes over permission bits, so the probe would still succeed then. Only in that
        // case is the immutable flag tried, and callers must ask holds() again to learn whether it
        // worked.
        if (!holds())
            setImmutable(true);
#endif
    }
    ~Unreplaceable()
    {
#ifdef Q_OS_WIN
        QFile::setPermissions(m_file, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
#else
        // The flag has to go first: the mode of an immutable folder cannot be changed, and the
        // temporary folder around it could not be deleted afterwards.
        if (m_immutable)
            setImmutable(false);
        QFile::setPermissions(m_folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
#endif
    }
    // A copy would undo the state in its destructor while the first object still counted on it.
    Q_DISABLE_COPY_MOVE(Unreplaceable)

    bool holds() const
    {
#ifdef Q_OS_WIN
        return !QFileInfo(m_file).isWritable();
#else
        // Tries the real thing instead of reading mode bits, which say nothing about root or the
        // immutable flag. When the file can be created after all, the probe's destructor removes
        // it again.
        QTemporaryFile probe(m_folder + u"/probe-XXXXXX"_s);
        return !probe.open();
#endif
    }
    QString why() const
    {
        return u"cannot make "_s + m_folder + u" unwritable for this user"_s;
    }

private:
    QString m_file;
    QString m_folder;
#ifndef Q_OS_WIN
    // Set once this object has put the flag on the folder; the destructor clears the flag only
    // then.
    bool m_immutable = false;

    void setImmutable(bool on)
    {
#ifdef __linux__
        const int fd = ::open(QFile::encodeName(m_folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        // Failure is silent here and in the calls below. The folder then stays writable, holds()
        // answers false and the test skips itself.
        if (fd < 0)
            return;
        int flags = 0;
        // The flags are read first and written back with one bit changed, so the other attributes
        // of the folder survive.
        if (::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
            flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
            m_immutable = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0 && on;
        }
        ::close(fd);
#else
        (void)on;
#endif
    }
#endif
};

// Left, top, width and height as texts in one list, so that a failed comparison covers all four at
// once. The order is that of the sessionFile() parameters, not that of the attributes in the file.
QStringList bounds(const TMainForm& form)
{
    return { QString::number(form.Left()), QString::number(form.Top()), QString::number(form.Width()),
        QString::number(form.Height()) };
}

} // namespace

// Qt Test runs the private slots in the order they are declared, with init() before and cleanup()
// after every data row. A slot ending in _data only supplies the rows of the test it is named
// after.
class tst_Session : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void firstStartWithoutFile();
    void boundsAndFolderSurviveRestart();
    void unchangedCloseLeavesFileAlone();
    void saveReplacesFileWhole();
    void storedValues_data();
    void storedValues();
    void unknownContentKept();
    void normalBoundsWhenNotNormal_data();
    void normalBoundsWhenNotNormal();
    void savePoints();
    void unusableFileLeftIntact_data();
    void unusableFileLeftIntact();
    void unwritableFolder();
    void declarationKeptAsWritten();
    void valueXmlCannotHold_data();
    void valueXmlCannotHold();
    void deepFileInsideTheLimit();
    void fileGrowingPastTheLimit_data();
    void fileGrowingPastTheLimit();
    void placement_data();
    void placement();
    void secondStartKeepsStoredBounds_data();
    void secondStartKeepsStoredBounds();
    void installedCopy_data();
    void installedCopy();
    void portableCopy_data();
    void portableCopy();
    void warningOfTheProgram();
    void configFolder_data();
    void configFolder();
    void closeReleasesEndpoint();

private:
    // Declared before m_form and so destroyed after it: a form that goes without having been
    // closed still saves, and its folder has to exist then. The next init() replaces the object,
    // which deletes the previous folder with its contents.
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<TMainForm> m_form;
    QString m_file;

    void start();
    void restart();
    void show();
};

void tst_Session::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_file = m_dir->filePath(u"Varnel.xml"_s);
    // Must come before the form is built, since the constructor already applies the stored values:
    // many tests read Left() straight after start(), without showing the window.
    TMainForm::setSessionFileName(m_file);
}

// Runs after a failed check too. The form is destroyed while its file name still stands, because
// an unclosed form saves on destruction and that save belongs in the test's folder.
void tst_Session::cleanup()
{
    TestSupport::stopWatching();
    m_form.reset();
    TMainForm::setSessionFileName(QString());
}

void tst_Session::start()
{
    // The new form is built before the assignment destroys an old one, so an old form's save would
    // come too late to be read. That is why the tests reset m_form first or go through restart().
    m_form = std::make_unique<TMainForm>();
}

void tst_Session::restart()
{
    // A visible window is closed as a user would close it. A hidden one is just destroyed, which
    // saves as well if it was never closed. Either way the file is written before start() reads
    // it.
    if (m_form && m_form->isVisible())
        m_form->close();
    m_form.reset();
    start();
}

void tst_Session::show()
{
    m_form->show();
    // Position and size are dependable only once the platform has mapped the window. A failure
    // here leaves only this helper; the calling test is marked as failed but runs on.
    QVERIFY(QTest::qWaitForWindowExposed(m_form.get()));
}

void tst_Session::firstStartWithoutFile()
{
    start();
    show();
    QCOMPARE(m_form->pos(), QPoint(694, 218));
    QCOMPARE(m_form->size(), QSize(537, 363));
    QCOMPARE(m_form->OD1()->initialDir(), QDir::toNativeSeparators(QDir::homePath()));
    // Starting and showing must not create the file; the close below is the first thing that
    // writes it.
    QVERIFY(!QFile::exists(m_file));

    m_form->close();
    const QByteArray saved = readAll(m_file);
    // Checked on the raw bytes, because parts() has no entry for the declaration.
    QVERIFY(saved.startsWith(R"(<?xml version="1.0" encoding="UTF-8"?>)"));
    QCOMPARE(parts(saved),
        QStringList({ u"<CONFIG>"_s, u"<TApplication>"_s, u"<MainForm>"_s, u"@MainForm_Height=363"_s,
            u"@MainForm_Left=694"_s, u"@MainForm_Top=218"_s, u"@MainForm_Width=537"_s,
            u"@OD1_InitialDir="_s + QDir::toNativeSeparators(QDir::homePath()), u"</MainForm>"_s, u"</TApplication>"_s,
            u"</CONFIG>"_s }));
}

void tst_Session::boundsAndFolderSurviveRestart()
{
    QTemporaryDir other;
    const QString logs = other.filePath(u"tide logs"_s);
    QVERIFY(QDir().mkpath(logs));
    const QString log = logs + u"/day 1.txt"_s;
    writeAll(log, "x");

    start();
    show();
    m_form->move(40, 50);
    m_form->resize(600, 410);
    // Has to be set up before the action is triggered: trigger() opens a modal dialog and returns
    // only after it has been closed, so the callback is what ends it.
    TestSupport::whenModalAppears([&](QWidget* dialog) { TestSupport::chooseFiles(dialog, { log }); });
    m_form->findChild<QAction*>(u"MMSelectFiles"_s)->trigger();
    // The form keeps the folder with a trailing separator, whereas absolutePath() below gives it
    // without one, hence the two different expectations.
    QCOMPARE(m_form->OD1()->initialDir(), QDir::toNativeSeparators(logs + u'/'));
    m_form->findChild<QAction*>(u"MMMenuQuit"_s)->trigger();
    QVERIFY(!m_form->isVisible());

    restart();
    show();
    QCOMPARE(m_form->pos(), QPoint(40, 50));
    QCOMPARE(m_form->size(), QSize(600, 410));
    QString startFolder;
    TestSupport::whenModalAppears([&](QWidget* dialog) {
        startFolder = static_cast<QFileDialog*>(dialog)->directory().absolutePath();
        TestSupport::cancelDialog(dialog);
    });
    m_form->findChild<QAction*>(u"MMSelectFiles"_s)->trigger();
    QCOMPARE(startFolder, logs);
}

void tst_Session::unchangedCloseLeavesFileAlone()
{
    // Laid out and ordered unlike the store would write it.
    const QByteArray original = "<?xml version='1.0'?>\n<CONFIG><TApplication>\t<MainForm  MainForm_Width='500' "
                                "MainForm_Height='300' MainForm_Left='10' MainForm_Top='20' "
                                "OD1_InitialDir='/srv/logs/'/></TApplication></CONFIG>";
    writeAll(m_file, original);
    // Equal bytes alone would not reveal a file replaced by an identical one, so the identity is
    // taken before the start and compared as well.
    const auto identity = varnel::identityOf(m_file.toStdString());

    start();
    show();
    QCOMPARE(bounds(*m_form), QStringList({ u"10"_s, u"20"_s, u"500"_s, u"300"_s }));
    m_form->close();
    // Destroyed before the comparison, so that both moments at which a save can happen, the close
    // and the destruction, have passed.
    m_form.reset();

    QCOMPARE(readAll(m_file), original);
    QCOMPARE(varnel::identityOf(m_file.toStdString()), identity);
}

void tst_Session::saveReplacesFileWhole()
{
    // A save writes a new file and renames it over the old one: a second name of
    // the old file keeps the old bytes, where a rewrite in place would change them.
    const QByteArray original = sessionFile(u"10"_s, u"20"_s, u"500"_s, u"300"_s, u"/srv/"_s);
    writeAll(m_file, original);
    const QString otherName = m_dir->filePath(u"hard link"_s);
    std::filesystem::create_hard_link(m_file.toStdU16String(), otherName.toStdU16String());

    start();
    // A close with nothing changed leaves the file alone, so one value has to move, here from 10
    // to 11, for the save to take place at all.
    m_form->setLeft(11);
    m_form->close();
    QCOMPARE(readAll(otherName), original);
    QVERIFY(mainFormAttributes(readAll(m_file)).contains(u"MainForm_Left=11"_s));
}

void tst_Session::storedValues_data()
{
    // The stored text goes into the XML as it is, so the rows write their own escapes. The savedAs
    // text is compared after parsing and therefore holds the plain characters.
    QTest::addColumn<QString>("attribute");
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("property");
    QTest::addColumn<QVariant>("applied");
    QTest::addColumn<QString>("savedAs");

    QTest::newRow("left with blanks") << u"MainForm_Left"_s << u" 120 "_s << u"Left"_s << QVariant(120) << u"120"_s;
    // Written as character references because a parser turns a literal tab or newline inside an
    // attribute into a blank. These two reach the program as codes 9 and 10 and have to be trimmed
    // there.
    QTest::newRow("top with tab and newline")
        << u"MainForm_Top"_s << u"&#9;150&#10;"_s << u"Top"_s << QVariant(150) << u"150"_s;
    QTest::newRow("negative left") << u"MainForm_Left"_s << u"-100"_s << u"Left"_s << QVariant(-100) << u"-100"_s;
    // 0 is applied; the window's minimum size then holds it at 369 x 159.
    QTest::newRow("width no number") << u"MainForm_Width"_s << u"wide"_s << u"Width"_s << QVariant(369) << u"369"_s;
    QTest::newRow("height empty") << u"MainForm_Height"_s << QString() << u"Height"_s << QVariant(159) << u"159"_s;
    QTest::newRow("folder trimmed") << u"OD1_InitialDir"_s << u" /srv/tide logs/ "_s << u"OD1.InitialDir"_s
                                    << QVariant(u"/srv/tide logs/"_s) << u"/srv/tide logs/"_s;
    QTest::newRow("folder in other scripts") << u"OD1_InitialDir"_s << u"/données/日本/"_s << u"OD1.InitialDir"_s
                                             << QVariant(u"/données/日本/"_s) << u"/données/日本/"_s;
    QTest::newRow("folder with XML escapes")
        << u"OD1_InitialDir"_s << u"/a&amp;b/&lt;c&gt;/&quot;d&quot;/"_s << u"OD1.InitialDir"_s
        << QVariant(u"/a&b/<c>/\"d\"/"_s) << u"/a&b/<c>/\"d\"/"_s;
    // U+FEFF is a character like any other inside a value: only codes 0 to 32 are trimmed.
    QTest::newRow("folder beginning with U+FEFF") << u"OD1_InitialDir"_s << u"\uFEFFlogs/"_s << u"OD1.InitialDir"_s
                                                  << QVariant(u"\uFEFFlogs/"_s) << u"\uFEFFlogs/"_s;
    QTest::newRow("folder beginning with blank and U+FEFF")
        << u"OD1_InitialDir"_s << u" \uFEFF\uFEFF/srv/\uFEFF/ "_s << u"OD1.InitialDir"_s
        << QVariant(u"\uFEFF\uFEFF/srv/\uFEFF/"_s) << u"\uFEFF\uFEFF/srv/\uFEFF/"_s;
    // The mark is not trimmed, so the text is no number and counts as 0, although a 5 follows it.
    QTest::newRow("top beginning with U+FEFF")
        << u"MainForm_Top"_s << u"\uFEFF5"_s << u"Top"_s << QVariant(0) << u"0"_s;
}

void tst_Session::storedValues()
{
    QFETCH(QString, attribute);
    QFETCH(QString, stored);
    QFETCH(QString, property);
    QFETCH(QVariant, applied);
    QFETCH(QString, savedAs);

    writeAll(m_file,
        u"<CONFIG><TApplication><MainForm %1=\"%2\"/></TApplication></CONFIG>"_s.arg(attribute, stored).toUtf8());
    start();
    // "OD1.InitialDir" is looked up on the dialog object, a name without that prefix on the form.
    // section() then takes what follows the last dot, which for "Left" is the whole name.
    const QObject* holder = property.startsWith(u"OD1."_s) ? static_cast<QObject*>(m_form->OD1()) : m_form.get();
    const QByteArray name = property.section(u'.', -1).toLatin1();
    // A misspelt property name gives an invalid QVariant, which equals none of the expected
    // values, so such a row fails instead of passing unnoticed.
    QCOMPARE(holder->property(name.constData()), applied);

    m_form->close();
    QVERIFY(mainFormAttributes(readAll(m_file)).contains(attribute + u'=' + savedAs));
}

void tst_Session::unknownContentKept()
{
    // A foreign document element, content beside the values, no OD1_InitialDir.
    const QByteArray original
        = R"(<?xml version="1.0" encoding="ISO-8859-1"?>
<!-- kept by hand -->
<Settings xmlns:v="urn:varnel" v:rev="3">
  <Other a="1"><![CDATA[<raw>]]></Other>
  <TApplication Mode="x">
    <fmabout Left="5"/>
    <MainForm Extra="caf)"
          "\xE9"
          R"(" MainForm_Height="300" MainForm_Left="10" Note="n" MainForm_Top="20" MainForm_Width="500">text<?pi data?></MainForm>
  </TApplication>
  <Last/>
</Settings>
)";
    // The byte E9 is é in the declared ISO-8859-1 and would be malformed as UTF-8. The literal is
    // split around it so that this single byte gets in.
    writeAll(m_file, original);
    start();
    // The file lacks this one value, so the default is used; the save then adds it behind the
    // existing attributes.
    QCOMPARE(m_form->OD1()->initialDir(), QDir::toNativeSeparators(QDir::homePath()));
    m_form->setLeft(12);
    m_form->close();

    const QByteArray saved = readAll(m_file);
    QVERIFY(saved.startsWith(R"(<?xml version="1.0" encoding="UTF-8"?>)"));
    // Only MainForm_Left changes, from 10 to 12, and it keeps its place. Foreign attributes such
    // as Note stay between the known ones, and é is the same character although the encoding is
    // now UTF-8.
    QCOMPARE(parts(saved),
        QStringList({ u"comment: kept by hand "_s, u"<Settings>"_s, u"@xmlns:v=urn:varnel"_s, u"@v:rev=3"_s,
            u"<Other>"_s, u"@a=1"_s, u"cdata:<raw>"_s, u"</Other>"_s, u"<TApplication>"_s, u"@Mode=x"_s, u"<fmabout>"_s,
            u"@Left=5"_s, u"</fmabout>"_s, u"<MainForm>"_s, u"@Extra=café"_s, u"@MainForm_Height=300"_s,
            u"@MainForm_Left=12"_s, u"@Note=n"_s, u"@MainForm_Top=20"_s, u"@MainForm_Width=500"_s,
            u"@OD1_InitialDir="_s + QDir::toNativeSeparators(QDir::homePath()), u"text:text"_s, u"pi:pi data"_s,
            u"</MainForm>"_s, u"</TApplication>"_s, u"<Last>"_s, u"</Last>"_s, u"</Settings>"_s }));
}

void tst_Session::normalBoundsWhenNotNormal_data()
{
    QTest::addColumn<int>("state");
    QTest::newRow("maximised") << int(Qt::WindowMaximized);
    QTest::newRow("full screen") << int(Qt::WindowFullScreen);
    // Both flags together describe a minimised window that returns to maximised when restored.
    QTest::newRow("minimised from maximised") << int(Qt::WindowMaximized | Qt::WindowMinimized);
}

void tst_Session::normalBoundsWhenNotNormal()
{
    QFETCH(int, state);
    start();
    show();
    m_form->move(30, 40);
    m_form->resize(420, 250);
    // The platform applies a state's bounds a little after the state itself.
    m_form->setWindowState(Qt::WindowStates(state) & ~Qt::WindowMinimized);
    // Wider than the 420 just set means that the bounds of the state have arrived. Without this
    // wait the close could still see the normal bounds, and the test would pass without proving
    // anything.
    QTRY_VERIFY(m_form->width() > 420);
    // Adds the minimised flag in the row that has it; in the other rows this sets the same state
    // again.
    m_form->setWindowState(Qt::WindowStates(state));
    QTRY_COMPARE(int(m_form->windowState()), state);
    m_form->close();

    restart();
    // The restarted form is not shown, so these are the values as stored: the size before the
    // state changed, not the one filling the screen.
    QCOMPARE(bounds(*m_form), QStringList({ u"30"_s, u"40"_s, u"420"_s, u"250"_s }));
}

void tst_Session::savePoints()
{
    // Destroyed without having been closed (the end of a second start): saved.
    start();
    m_form->setLeft(70);
    // Destroying the form is the only save here, since close() was never called.
    m_form.reset();
    QVERIFY(mainFormAttributes(readAll(m_file)).contains(u"MainForm_Left=70"_s));

    // Closed: saved by the close, and not again at destruction.
    start();
    m_form->setLeft(80);
    m_form->close();
    QVERIFY(mainFormAttributes(readAll(m_file)).contains(u"MainForm_Left=80"_s));
    // A change after the close must be lost: if the destructor saved again, the file would say 90
    // and not 80.
    m_form->setLeft(90);
    m_form.reset();
    QVERIFY(mainFormAttributes(readAll(m_file)).contains(u"MainForm_Left=80"_s));
}

void tst_Session::unusableFileLeftIntact_data()
{
    QTest::addColumn<QByteArray>("content");
    // What the line says is wrong with it, where that is the store's own text.
    QTest::addColumn<QString>("reason");

    QTest::newRow("empty file") << QByteArray() << QString();
    QTest::newRow("not XML") << "Height=363\nLeft=694\n"_ba << QString();
    // The values before the fault must not be applied either.
    QTest::newRow("truncated")
        << R"(<?xml version="1.0"?><CONFIG><TApplication><MainForm MainForm_Left="5" MainForm_Width="400">)"_ba
        << QString();
    QTest::newRow("mismatched tags") << "<CONFIG><TApplication><MainForm MainForm_Left=\"5\"/></CONFIG>"_ba
                                     << QString();
    QTest::newRow("control character")
        << "<CONFIG><TApplication><MainForm MainForm_Left=\"5\x01\"/></TApplication></CONFIG>"_ba << QString();
    // The length is given because the first byte is zero and would end the literal at once.
    QTest::newRow("binary") << QByteArray("\x00\xFF\xFE<\x01", 5) << QString();
    // In this row and the pipe and link rows the content is a keyword, not file text: the test
    // makes an object of that kind at the session path.
    QTest::newRow("a folder") << "folder"_ba << u"it is a folder, not a file"_s;
    // Well-formed, but deeper than any session: freeing or writing such a
    // tree level by level through the call stack would overflow it.
    QTest::newRow("one level too deep") << nested(TXMLPropStorage::kMaxDepth + 1) << QString();
    // At 7 bytes a level this file is about 3.5 MB, so it passes the size limit as well as the
    // depth limit. The row leaves the reason open, as does the next one.
    QTest::newRow("500,000 levels, well-formed") << nested(500'000) << QString();
    QTest::newRow("500,000 levels, never closed, 1.5 MB") << "<CONFIG>"_ba + "<d>"_ba.repeated(500'000) << QString();
    // Five values never need a megabyte; a huge file would cost its size many times over, at every start and close.
    QByteArray large = sessionFile(u"10"_s, u"20"_s, u"500"_s, u"300"_s, u"/srv/"_s) + "<!--";
    // The text so far already ends in the comment's opening, and 3 bytes are kept for its end.
    // With n bytes so far the sum is n + (limit + 1 - n - 3) + 3, exactly one byte over the limit.
    large += QByteArray(TSessionDocument::kMaxBytes + 1 - large.size() - 3, 'x') + "-->";
    QTest::newRow("larger than 1 MiB") << large << u"it is larger than 1 MiB, more than a session ever needs"_s;
    // Read as a lone surrogate, which no save could write.
    const QString surrogate
        = u"<CONFIG><TApplication><MainForm OD1_InitialDir=\"/a"_s + QChar(0xDC00) + u"/\"/></TApplication></CONFIG>"_s;
    // FF FE marks little-endian UTF-16. The code units are copied as they lie in memory, two bytes
    // each, which fits that mark on a little-endian machine.
    QTest::newRow("lone surrogate in UTF-16")
        << "\xFF\xFE"_ba + QByteArray(reinterpret_cast<const char*>(surrogate.utf16()), surrogate.size() * 2)
        << QString();
#ifndef Q_OS_WIN
    // Opening these for reading would wait for a writer for ever, before any window.
    QTest::newRow("a named pipe") << "pipe"_ba << u"it is a named pipe, not a regular file"_s;
    QTest::newRow("a link to a named pipe") << "link to pipe"_ba << u"it is a named pipe, not a regular file"_s;
    QTest::newRow("a link to nothing") << "dangling link"_ba << u"it is a link to a file that does not exist"_s;
#endif
}

void tst_Session::unusableFileLeftIntact()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, reason);
    const QString pipe = m_dir->filePath(u"pipe"_s);
    if (content == "folder") {
        QVERIFY(QDir().mkpath(m_file + u"/inside"_s));
    } else if (content == "pipe" || content == "link to pipe" || content == "dangling link") {
#ifndef Q_OS_WIN
        // For the plain pipe row the pipe is the session path itself; otherwise it lies beside it
        // and a link is made at the session path. The dangling row points its link elsewhere and
        // does not use the pipe.
        QCOMPARE(::mkfifo(QFile::encodeName(content == "pipe" ? m_file : pipe).constData(), 0600), 0);
        if (content != "pipe")
            QVERIFY(QFile::link(content == "dangling link" ? m_dir->filePath(u"nothing"_s) : pipe, m_file));
#endif
    } else {
        writeAll(m_file, content);
    }

    // Where the row names a reason, it must follow the path and be closed by a semicolon. An empty
    // reason accepts whatever comes after the path.
    const QRegularExpression report(u"^Varnel: cannot read the session file "_s
        + QRegularExpression::escape(QDir::toNativeSeparators(m_file))
        + (reason.isEmpty() ? QString() : u": "_s + QRegularExpression::escape(reason) + u";"_s));
    // An expected message is used up by its first match and the test fails if it never comes.
    // Together with failOnWarning() below this demands exactly one report, although the form both
    // starts and closes.
    QTest::ignoreMessage(QtWarningMsg, report);
    QTest::failOnWarning(QRegularExpression(u"^Varnel: cannot read"_s));
    start();
    QCOMPARE(bounds(*m_form), QStringList({ u"694"_s, u"218"_s, u"537"_s, u"363"_s }));
    // Gives the save something to write. The untouched file afterwards therefore shows that the
    // save was refused, not that it had nothing to do.
    m_form->setLeft(1);
    show();
    m_form->close();
    m_form.reset();
    if (content == "folder") {
        QVERIFY(QFileInfo(m_file).isDir());
    } else if (content == "dangling link") {
        QVERIFY(QFileInfo(m_file).isSymLink());
        // Writing through the link would have created its target.
        QVERIFY(!QFileInfo::exists(m_dir->filePath(u"nothing"_s)));
    } else if (content.contains("pipe")) {
#ifndef Q_OS_WIN
        struct stat entry = {};
        // stat() follows a link, so it finds the pipe in both rows, and isSymLink() tells whether
        // the link itself is still there. Reading the path with readAll() would block until some
        // writer opened the pipe.
        QCOMPARE(::stat(QFile::encodeName(m_file).constData(), &entry), 0);
        QVERIFY(S_ISFIFO(entry.st_mode));
        QCOMPARE(QFileInfo(m_file).isSymLink(), content != "pipe");
#endif
    } else {
        QCOMPARE(readAll(m_file), content);
    }
}

void tst_Session::unwritableFolder()
{
    // A folder that cannot be written even by root: its parent is a plain file.
    const QString blocker = m_dir->filePath(u"not a folder"_s);
    writeAll(blocker, "x");
    const QString file = blocker + u"/Varnel.xml"_s;
    TMainForm::setSessionFileName(file);

    const QRegularExpression report(
        u"^Varnel: cannot write the session file "_s + QRegularExpression::escape(QDir::toNativeSeparators(file)));
    // One report is required and a second one fails the test, so the destruction after the close
    // must not try and complain again.
    QTest::ignoreMessage(QtWarningMsg, report);
    QTest::failOnWarning(report);
    start();
    show();
    m_form->findChild<QAction*>(u"MMMenuQuit"_s)->trigger();
    QVERIFY(!m_form->isVisible());
    // The failed save must not hold up quitting: no modal window may be open, and the search below
    // finds message boxes that are not modal too.
    QCOMPARE(QApplication::activeModalWidget(), nullptr);
    const QWidgetList windows = QApplication::topLevelWidgets();
    QVERIFY(std::none_of(windows.begin(), windows.end(), [](QWidget* w) { return qobject_cast<QMessageBox*>(w); }));
    m_form.reset();
    QCOMPARE(QFileInfo(blocker).size(), 1);
}

void tst_Session::declarationKeptAsWritten()
{
    // The internal subset's reference stays as written: resolved, the saved
    // file would no longer parse and the session would be lost for good.
    const QByteArray declaration = R"(<!DOCTYPE CONFIG [<!-- note --><!ATTLIST CONFIG a CDATA "&amp;&#60;">]>)";
    // The first 38 characters are the XML declaration, which may stand only at the very start of a
    // document. Cutting it off lets the DOCTYPE come first.
    writeAll(m_file, declaration + sessionFile(u"10"_s, u"20"_s, u"500"_s, u"300"_s, u"/srv/"_s).mid(38));
    QTest::failOnWarning(QRegularExpression(u"."_s));
    start();
    QCOMPARE(m_form->Left(), 10);
    m_form->setLeft(11);
    m_form->close();
    const QByteArray saved = readAll(m_file);
    // Exactly once each: the subset must be written back whole, and the comment inside it must not
    // turn up a second time as a comment of the document.
    QCOMPARE(saved.count(declaration), 1);
    QCOMPARE(saved.count("note"), 1);

    restart();
    QCOMPARE(m_form->Left(), 11);
    m_form->close();
    // Nothing changed in the second run, so its close must leave the bytes alone, which also shows
    // that the saved form reads back with the same values.
    QCOMPARE(readAll(m_file), saved);
}

void tst_Session::valueXmlCannotHold_data()
{
    QTest::addColumn<QString>("folder");
    QTest::newRow("control character") << u"/tmp/a\u0001b/"_s;
    QTest::newRow("escape character") << u"/tmp/\u001B[0m/"_s;
    QTest::newRow("lone surrogate") << u"/tmp/a"_s + QChar(0xD800) + u"b/"_s;
    QTest::newRow("U+FFFF") << u"/tmp/\uFFFF/"_s;
}

void tst_Session::valueXmlCannotHold()
{
    QFETCH(QString, folder);
    writeAll(m_file, sessionFile(u"10"_s, u"20"_s, u"500"_s, u"300"_s, u"/old/"_s));
    start();
    m_form->OD1()->setInitialDir(folder);
    m_form->setLeft(15);
    m_form->close();

    const QByteArray saved = readAll(m_file);
    // The file must still parse, as an unreadable one would cost the next start all its values.
    QVERIFY(!parts(saved).first().startsWith(u"error"_s));
    const QStringList attributes = mainFormAttributes(saved);
    QVERIFY(attributes.contains(u"MainForm_Left=15"_s));
    // The value that cannot be written keeps its stored text while Left is updated: one bad value
    // neither spoils nor blocks the others.
    QVERIFY(attributes.contains(u"OD1_InitialDir=/old/"_s));
}

void tst_Session::deepFileInsideTheLimit()
{
    // As deep as a readable file may be: it is used and kept, and written back
    // about its own size, not with an indentation for every level.
    const QByteArray original = nested(TXMLPropStorage::kMaxDepth);
    writeAll(m_file, original);
    start();
    QCOMPARE(m_form->Left(), 5);
    m_form->setLeft(6);
    m_form->close();

    const QByteArray saved = readAll(m_file);
    // Indenting every level by two spaces would add about 2 x d x d bytes for d levels, some
    // 20,000 at 100 levels. The 1000 allowed here cover the declaration and the added attributes
    // only.
    QVERIFY2(saved.size() < original.size() + 1000, QByteArray::number(saved.size()).constData());
    QStringList expected = parts(original);
    expected.replace(expected.indexOf(u"@MainForm_Left=5"_s), u"@MainForm_Left=6"_s);
    const QStringList written = parts(saved);
    // The file held one of the five values, so the save adds the other four. The first four parts
    // are the three opening tags and Left; the new attributes take places 4 to 7, and the old part
    // 4 moves to 8.
    QCOMPARE(written.size(), expected.size() + 4);
    QCOMPARE(written.mid(0, 4), expected.mid(0, 4));
    QCOMPARE(written.mid(8), expected.mid(4));
}

void tst_Session::fileGrowingPastTheLimit_data()
{
    // How far below the limit the file lies; the save makes it 6 bytes longer.
    QTest::addColumn<int>("room");
    QTest::addColumn<bool>("saved");

    // Left goes from "5" to "1234567", from one digit to seven, which is 6 bytes more. From 6
    // below, the file ends exactly at the limit, which is still allowed.
    QTest::newRow("grows to the limit") << 6 << true;
    QTest::newRow("grows one byte past it") << 5 << false;
}

void tst_Session::fileGrowingPastTheLimit()
{
    QFETCH(int, room);
    QFETCH(bool, saved);

    // As the store writes it, so that only the value changes its size.
    const QByteArray head = R"(<?xml version="1.0" encoding="UTF-8"?>
<CONFIG>
  <TApplication>
    <MainForm MainForm_Height="363" MainForm_Left="5" MainForm_Top="218" MainForm_Width="537" OD1_InitialDir="/srv/"/>
  </TApplication>
  <!--)";
    const QByteArray end = "-->\n</CONFIG>\n";
    // The filler makes up the difference, so the file is exactly the limit less the room, whatever
    // the length of the text around it.
    const QByteArray original
        = head + QByteArray(TSessionDocument::kMaxBytes - room - head.size() - end.size(), 'x') + end;
    writeAll(m_file, original);

    const QRegularExpression report(u"^Varnel: cannot write the session file "_s
        + QRegularExpression::escape(QDir::toNativeSeparators(m_file))
        + u": it would grow past 1 MiB, more than a start reads; it is left as it is. Remove the comments or other "
          "content added to it, or delete it, to have the session saved again$"_s);
    if (!saved)
        QTest::ignoreMessage(QtWarningMsg, report);
    QTest::failOnWarning(QRegularExpression(u"^Varnel: "_s));
    start();
    QCOMPARE(m_form->Left(), 5);
    m_form->setLeft(1234567);
    m_form->close();
    // Destroyed before the file is read, so that a second attempt to save, and a second warning
    // with it, would show up in both rows.
    m_form.reset();

    const QByteArray now = readAll(m_file);
    if (saved) {
        QCOMPARE(now.size(), TSessionDocument::kMaxBytes);
        // A file of exactly the limit must be readable too, otherwise the last save allowed would
        // lose the session.
        restart();
        QCOMPARE(m_form->Left(), 1234567);
    } else {
        QCOMPARE(now, original);
    }
}

void tst_Session::placement_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QRect>("shown");

    // The offscreen platform's frame is 2 pixels wide; a window limited to
    // the screen keeps it on the screen too.
    const QSize screen = QGuiApplication::primaryScreen()->availableSize();
    // A width far beyond both screens. Limited to the large one it becomes 1920 - 2 x 2 = 1916,
    // and the height 1080 - 2 x 2 = 1076, which leaves room for the frame on each side.
    const QString huge = u"16777215"_s;
    if (screen == QSize(1920, 1080)) {
        QTest::newRow("size no screen holds")
            << sessionFile(u"100"_s, u"100"_s, huge, huge, u"/"_s) << QRect(0, 0, 1916, 1076);
        // Each direction is handled by itself: the left edge moves from 300 to 0 to make room for
        // the width, while the top stays at 100.
        QTest::newRow("width no screen holds")
            << sessionFile(u"300"_s, u"100"_s, huge, u"363"_s, u"/"_s) << QRect(0, 100, 1916, 363);
        QTest::newRow("off every screen")
            << sessionFile(u"5000"_s, u"5000"_s, u"537"_s, u"363"_s, u"/"_s) << QRect(0, 0, 537, 363);
        QTest::newRow("left on a monitor that is gone")
            << sessionFile(u"-5000"_s, u"218"_s, u"537"_s, u"363"_s, u"/"_s) << QRect(0, 0, 537, 363);
        // Bounds the user chose, partly beyond the edge, are the user's.
        QTest::newRow("partly off the screen")
            << sessionFile(u"1700"_s, u"900"_s, u"537"_s, u"363"_s, u"/"_s) << QRect(1700, 900, 537, 363);
    } else if (screen == QSize(1024, 768)) {
        // The design bounds end at 694 + 537 = 1231, beyond 1024. The window moves left until its
        // 537 pixels and 4 of frame fit, to 483; the top stays, as 218 + 363 is well within 768.
        QTest::newRow("design bounds on a small screen") << QByteArray() << QRect(1024 - 541, 218, 537, 363);
        QTest::newRow("size no screen holds")
            << sessionFile(u"100"_s, u"100"_s, huge, huge, u"/"_s) << QRect(0, 0, 1020, 764);
    } else {
        // On any other screen a single row with an invalid rectangle makes the test fail with a
        // message about the screen it needs, where a table without rows would not explain itself.
        QTest::newRow("unknown screen") << QByteArray() << QRect();
    }
}

void tst_Session::placement()
{
    QFETCH(QByteArray, file);
    QFETCH(QRect, shown);
    QVERIFY2(shown.isValid(), "needs the screen of tests/support/screens/large.json or small.json");
    if (!file.isEmpty())
        writeAll(m_file, file);

    start();
    show();
    // pos() includes the window frame and size() does not, which is why a window limited to the
    // screen starts at 0 and is still 4 pixels narrower.
    QCOMPARE(QRect(m_form->pos(), m_form->size()), shown);
    m_form->close();
    const QStringList saved = mainFormAttributes(readAll(m_file));
    // Once shown, the corrected bounds are what gets saved. The first four attributes are the
    // bounds in file order; the folder after them is left out.
    QCOMPARE(saved.mid(0, 4),
        QStringList({ u"MainForm_Height=%1"_s.arg(shown.height()), u"MainForm_Left=%1"_s.arg(shown.left()),
            u"MainForm_Top=%1"_s.arg(shown.top()), u"MainForm_Width=%1"_s.arg(shown.width()) }));
}

void tst_Session::secondStartKeepsStoredBounds_data()
{
    QTest::addColumn<QString>("screen");
    QTest::addColumn<QByteArray>("file");

    QTest::newRow("off every screen") << u"large"_s
                                      << sessionFile(u"5000"_s, u"5000"_s, u"537"_s, u"363"_s, u"/srv/"_s);
    QTest::newRow("size no screen holds")
        << u"large"_s << sessionFile(u"100"_s, u"100"_s, u"16777215"_s, u"16777215"_s, u"/srv/"_s);
    QTest::newRow("no file, small screen") << u"small"_s << QByteArray();
}

void tst_Session::secondStartKeepsStoredBounds()
{
    QFETCH(QString, screen);
    QFETCH(QByteArray, file);
    // A real copy of the program in a folder of its own, its session file beside it.
    const QString executable = m_dir->filePath(u"Varnel"_s);
    QVERIFY(QFile::copy(QStringLiteral(VARNEL_EXECUTABLE), executable));
    const QString session = m_dir->filePath(u"Varnel.xml"_s);
    const QString home = m_dir->filePath(u"home"_s);
    QVERIFY(QDir().mkpath(home));
    if (!file.isEmpty())
        writeAll(session, file);

    // The test's own window is the running copy that the second start finds.
    TMainForm::setSessionFileName(m_dir->filePath(u"running.xml"_s));
    start();
    // Without the endpoint in this process the copy started below would be the first one, show its
    // window and keep running until the time is up.
    QCOMPARE(m_form->guardOutcome(), TUniqueInstance::Outcome::FirstCopy);
    QProcess second;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Qt splits the platform string at ":", which a Windows path holds after
    // its drive: the screen file goes by its name in the working folder.
    environment.insert(u"QT_QPA_PLATFORM"_s, u"offscreen:configfile="_s + screen + u".json"_s);
    // A home folder inside the test's own makes the default start folder known, as the row without
    // a file expects it in the result.
    environment.insert(u"HOME"_s, home);
    second.setProcessEnvironment(environment);
    second.setWorkingDirectory(QStringLiteral(VARNEL_TEST_SCREENS));
    second.start(executable, {});
    // Waits while still handling this process's events, so the running window can answer the
    // second start.
    QTRY_COMPARE_WITH_TIMEOUT(second.state(), QProcess::NotRunning, 15000);
    QCOMPARE(second.exitCode(), 0);
    QCOMPARE(second.readAllStandardError(), QByteArray());

#ifdef Q_OS_WIN
    // Qt reads the home folder from the user's profile there, not from the environment.
    const QString startFolder = QDir::toNativeSeparators(QDir::homePath());
#else
    const QString startFolder = home;
#endif
    // Without a file the second start writes the design bounds, left 694 even on the small screen,
    // where a shown window would move to 483: it never shows one, so nothing is corrected.
    if (file.isEmpty())
        file = sessionFile(u"694"_s, u"218"_s, u"537"_s, u"363"_s, startFolder);
    QCOMPARE(parts(readAll(session)), parts(file));
}

void tst_Session::installedCopy_data()
{
    QTest::addColumn<bool>("installed");
    QTest::addColumn<bool>("fileBeside");
    QTest::addColumn<bool>("keptBeside");

    QTest::newRow("installed") << true << false << false;
    // A file already beside the executable wins over the per-user place, even for an installed
    // copy.
    QTest::newRow("installed, a file beside the executable") << true << true << true;
    QTest::newRow("not installed") << false << false << true;
}

void tst_Session::installedCopy()
{
    QFETCH(bool, installed);
    QFETCH(bool, fileBeside);
    QFETCH(bool, keptBeside);

    // The place the program itself chooses, for this test program's executable.
    TMainForm::setSessionFileName(QString());
    const QString name = QCoreApplication::applicationName();
    const QByteArray configHome = qgetenv("XDG_CONFIG_HOME");
    // The build kind, the application name and the environment belong to the whole process. The
    // guard puts them back even when a failed check leaves the test early, so that later tests
    // find them unchanged.
    const auto restore = qScopeGuard([&] {
        TXMLPropStorage::setInstalledBuild(false);
        QCoreApplication::setApplicationName(name);
        qputenv("XDG_CONFIG_HOME", configHome);
    });
    TXMLPropStorage::setInstalledBuild(installed);
    QCoreApplication::setApplicationName(u"Varnel"_s);
    const QString config = m_dir->filePath(u"config"_s);
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(config));

    const QString fileName = QFileInfo(QCoreApplication::applicationFilePath()).completeBaseName() + u".xml"_s;
    const QString beside = QDir(QCoreApplication::applicationDirPath()).filePath(fileName);
#ifdef Q_OS_WIN
    // The user's own local application data: the system says where, not the environment.
    const QString inConfig = QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation) + u'/' + fileName;
    QVERIFY2(!QFile::exists(inConfig), qPrintable(inConfig));
#else
    const QString inConfig = config + u"/Varnel/"_s + fileName;
#endif
    // Checked before the guard below exists: a file that was already there fails the test and is
    // not deleted by it.
    QVERIFY2(!QFile::exists(beside), qPrintable(beside));
    const auto removeBeside = qScopeGuard([&] {
        QFile::remove(beside);
#ifdef Q_OS_WIN
        QFile::remove(inConfig);
#endif
    });
    if (fileBeside)
        writeAll(beside, sessionFile(u"10"_s, u"20"_s, u"500"_s, u"300"_s, u"/srv/"_s));

    start();
    QCOMPARE(m_form->Left(), fileBeside ? 10 : 694);
    m_form->setLeft(33);
    m_form->close();
    const QString kept = keptBeside ? beside : inConfig;
    QVERIFY(mainFormAttributes(readAll(kept)).contains(u"MainForm_Left=33"_s));
    QVERIFY(!QFile::exists(keptBeside ? inConfig : beside));

    // Read back from the same place.
    restart();
    QCOMPARE(m_form->Left(), 33);
    // Destroyed before the last check, so that its save is covered as well, and before the guards
    // change back the settings that decide the place.
    m_form.reset();
    QVERIFY(!QFile::exists(keptBeside ? inConfig : beside));
}

void tst_Session::portableCopy_data()
{
    QTest::addColumn<QString>("place");
    // Whether the file beside the executable is kept there.
    QTest::addColumn<bool>("keptBeside");

    QTest::newRow("in a folder it cannot write") << u"no folder"_s << false;
    QTest::newRow("in a folder it can write") << u"folder"_s << true;
    QTest::newRow("beside a file it cannot replace") << u"file it cannot replace"_s << false;
}

void tst_Session::portableCopy()
{
    QFETCH(QString, place);
    QFETCH(bool, keptBeside);

    TMainForm::setSessionFileName(QString());
    const QString name = QCoreApplication::applicationName();
    const QByteArray configHome = qgetenv("XDG_CONFIG_HOME");
    const QString config = m_dir->filePath(u"config"_s);
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(config));
    QCoreApplication::setApplicationName(u"Varnel"_s);
#ifdef Q_OS_WIN
    const QString perUser = QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation) + u"/Varnel.xml"_s;
    QVERIFY2(!QFile::exists(perUser), qPrintable(perUser));
#else
    const QString perUser = config + u"/Varnel/Varnel.xml"_s;
#endif
    const QString folder = m_dir->filePath(u"program"_s);
    const QString beside = folder + u"/Varnel.xml"_s;
    // Declared before the guard and so destroyed after it: the guard still finds it and unlocks
    // the folder first of all.
    std::unique_ptr<Unreplaceable> unwritable;
    const auto restore = qScopeGuard([&] {
        unwritable.reset();
        TXMLPropStorage::setProgramFilePath(QString());
        QCoreApplication::setApplicationName(name);
        qputenv("XDG_CONFIG_HOME", configHome);
        QFile::remove(perUser);
    });
    // A folder that not even root can write or read a file in: a plain file
    // stands where it would be.
    if (place == u"no folder"_s)
        writeAll(folder, "x");
    else
        QVERIFY(QDir().mkpath(folder));
    const QByteArray stored = sessionFile(u"10"_s, u"20"_s, u"500"_s, u"300"_s, u"/srv/"_s);
    if (place == u"file it cannot replace"_s) {
        writeAll(beside, stored);
        // Only after the stored file has been written, because nothing new can be created in the
        // folder from here on.
        unwritable = std::make_unique<Unreplaceable>(beside);
        if (!unwritable->holds())
            QSKIP(qPrintable(unwritable->why()));
    }
    // Only the path is given; no program file is made there. The session name follows from it:
    // Varnel.exe gives Varnel.xml in the same folder.
    TXMLPropStorage::setProgramFilePath(folder + u"/Varnel.exe"_s);

    // Said once a run, in the system's own path form, and only where it moves.
    const QRegularExpression told(u"^Varnel: the session file cannot be written beside the program, as "_s
        + QRegularExpression::escape(QDir::toNativeSeparators(beside)) + u"; it is kept in "_s
        + QRegularExpression::escape(QDir::toNativeSeparators(perUser)) + u" instead$"_s);
    QTest::failOnWarning(QRegularExpression(u"^Varnel: "_s));
    if (!keptBeside)
        QTest::ignoreMessage(QtWarningMsg, told);
    start();
    // A file that cannot be replaced is still the session until the first save.
    QCOMPARE(m_form->Left(), unwritable ? 10 : 694);
    m_form->setLeft(33);
    m_form->close();
    const QString kept = keptBeside ? beside : perUser;
    const QStringList keptValues = mainFormAttributes(readAll(kept));
    QVERIFY(keptValues.contains(u"MainForm_Left=33"_s));
    if (unwritable) {
        // The width was never touched in this run. Finding 500 in the new place shows that the
        // values read from the old file moved along with the changed one.
        QVERIFY(keptValues.contains(u"MainForm_Width=500"_s));
        QCOMPARE(readAll(beside), stored);
    } else {
        QVERIFY(!QFile::exists(keptBeside ? perUser : beside));
    }

    // The next start reads it back from there.
    if (!keptBeside)
        QTest::ignoreMessage(QtWarningMsg, told);
    restart();
    // In the row with the locked file, the old one still says 10. Reading 33 shows that the
    // per-user file, once written, goes before it.
    QCOMPARE(m_form->Left(), 33);
    m_form.reset();
}

void tst_Session::warningOfTheProgram()
{
    // The program itself, its standard error a pipe: the warning reaches it,
    // on Windows too, once, with the path in the system's form.
    const QString executable = m_dir->filePath(u"Varnel.exe"_s);
    QVERIFY(QFile::copy(QStringLiteral(VARNEL_EXECUTABLE), executable));
    const QString session = m_dir->filePath(u"Varnel.xml"_s);
    writeAll(session, "not XML");

    // The test's own window holds the endpoint: the program is a second start and ends.
    TMainForm::setSessionFileName(m_dir->filePath(u"running.xml"_s));
    start();
    QCOMPARE(m_form->guardOutcome(), TUniqueInstance::Outcome::FirstCopy);
    QProcess program;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(u"QT_QPA_PLATFORM"_s, u"offscreen:configfile=large.json"_s);
    program.setProcessEnvironment(environment);
    program.setWorkingDirectory(QStringLiteral(VARNEL_TEST_SCREENS));
    program.start(executable, {});
    QTRY_COMPARE_WITH_TIMEOUT(program.state(), QProcess::NotRunning, 15000);
    QCOMPARE(program.exitCode(), 0);
    const QStringList lines = QString::fromUtf8(program.readAllStandardError()).split(u'\n', Qt::SkipEmptyParts);
    // The program meets the unreadable file when it starts and again when it would save, yet must
    // report it in one line only.
    QCOMPARE(lines.size(), 1);
    QVERIFY2(lines.first().startsWith(
                 u"Varnel: cannot read the session file "_s + QDir::toNativeSeparators(session) + u": "_s),
        qPrintable(lines.first()));
    QCOMPARE(readAll(session), "not XML"_ba);
}

void tst_Session::configFolder_data()
{
    QTest::addColumn<QString>("configHome");
    QTest::addColumn<QString>("home");
    // Where the file is kept, beneath the test's folder; empty: nowhere.
    QTest::addColumn<QString>("kept");

    // The sign @ stands for the test's own folder, whose path is not known until the test runs. A
    // null text means that the variable is not set at all.
    QTest::newRow("XDG_CONFIG_HOME") << u"@/config"_s << u"@/home"_s << u"config/Varnel"_s;
    QTest::newRow("no XDG_CONFIG_HOME") << QString() << u"@/home"_s << u"home/.config/Varnel"_s;
    QTest::newRow("relative XDG_CONFIG_HOME ignored") << u"relcfg"_s << u"@/home"_s << u"home/.config/Varnel"_s;
    QTest::newRow("relative HOME ignored") << QString() << u"relhome"_s << QString();
    QTest::newRow("no home") << QString() << QString() << QString();
}

void tst_Session::configFolder()
{
#ifdef Q_OS_WIN
    QSKIP("the system says where the user's configuration lives there, not the environment");
#else
    QFETCH(QString, configHome);
    QFETCH(QString, home);
    QFETCH(QString, kept);

    TMainForm::setSessionFileName(QString());
    const QString name = QCoreApplication::applicationName();
    const QByteArray oldConfigHome = qgetenv("XDG_CONFIG_HOME");
    const QByteArray oldHome = qgetenv("HOME");
    const QString oldFolder = QDir::currentPath();
    const auto restore = qScopeGuard([&] {
        TXMLPropStorage::setInstalledBuild(false);
        QCoreApplication::setApplicationName(name);
        qputenv("XDG_CONFIG_HOME", oldConfigHome);
        qputenv("HOME", oldHome);
        QDir::setCurrent(oldFolder);
    });
    // An installed copy does not write beside its executable, which leaves the configuration
    // folder, or nothing, as the place under test.
    TXMLPropStorage::setInstalledBuild(true);
    QCoreApplication::setApplicationName(u"Varnel"_s);
    const auto set = [&](const char* variable, const QString& value) {
        if (value.isNull())
            qunsetenv(variable);
        else
            qputenv(variable, QFile::encodeName(QString(value).replace(u'@', m_dir->path())));
    };
    set("XDG_CONFIG_HOME", configHome);
    set("HOME", home);
    // Relative values would be taken from the folder the program runs in.
    QVERIFY(QDir::setCurrent(m_dir->path()));

    const QString fileName = QFileInfo(QCoreApplication::applicationFilePath()).completeBaseName() + u".xml"_s;
    const QRegularExpression report(u"^Varnel: no home folder"_s);
    // The warning is expected only where no place is left. Any other warning, or a second one of
    // these, fails the row.
    if (kept.isEmpty())
        QTest::ignoreMessage(QtWarningMsg, report);
    QTest::failOnWarning(QRegularExpression(u"."_s));
    start();
    m_form->setLeft(33);
    m_form->close();
    m_form.reset();

    QStringList written;
    // Hidden entries must be included, or the search would not enter .config. Listing every file
    // below the folder also catches one written to a wrong place, such as relcfg or relhome.
    for (QDirIterator it(m_dir->path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories); it.hasNext();)
        written << QDir(m_dir->path()).relativeFilePath(it.next());
    QCOMPARE(written, kept.isEmpty() ? QStringList() : QStringList(kept + u'/' + fileName));
    // An empty home joined with "/.config" would point at the root of the file system, outside the
    // folder searched above.
    QVERIFY(!QFile::exists(u"/.config/Varnel/"_s + fileName));
    if (!kept.isEmpty())
        QVERIFY(mainFormAttributes(readAll(m_dir->filePath(kept + u'/' + fileName))).contains(u"MainForm_Left=33"_s));
#endif
}

void tst_Session::closeReleasesEndpoint()
{
    // Jobs may keep the process running after the window has closed; by then
    // a new start must find no endpoint.
    start();
    QCOMPARE(m_form->guardOutcome(), TUniqueInstance::Outcome::FirstCopy);
    show();
    // The window is closed but its object lives on, so it is the close that must give up the
    // endpoint, not the destructor.
    m_form->close();
    TUniqueInstance next(nullptr);
    // With the same identifier both compete for one endpoint; had the closed form kept it, the
    // check could not answer FirstCopy.
    next.setIdentifier(m_form->UniqueInstance1()->Identifier());
    QCOMPARE(next.check({}), TUniqueInstance::Outcome::FirstCopy);
}

int main(int argc, char* argv[])
{
    // The application object's class name is the outermost element of the file.
    TApplication application(argc, argv);
    tst_Session test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_session.moc"
