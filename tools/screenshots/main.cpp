// Renders the main window with a few files listed, and the About window, into
// PNG files for the README: screenshots [output folder] [folder for the sample files]
// Run it on the offscreen platform for the same look on every machine; with
// QT_SCALE_FACTOR=2 it renders at 200%.

#include "FileListView.h"
#include "ProgramIcon.h"
#include "TFileDialog.h"
#include "uMain.h"
#include "uabout.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QPixmap>
#include <QStatusBar>
#include <QTest>

#include <cstdio>

namespace {

struct SampleFile
{
    const char* name;
    qint64 size;
};

// What a day in the field might leave behind.
constexpr SampleFile kSamples[] = {
    { "gnss_0412_am.txt", 1'482'113 },
    { "gnss_0412_pm.txt", 1'106'950 },
    { "tide_0412.csv", 86'402 },
    { "line07.xyz", 12'640'518 },
    { "line08.xyz", 11'907'223 },
    { "quay_profile.asc", 304'771 },
};

bool save(QWidget& window, const QString& path)
{
    const bool saved = window.grab().save(path);
    std::fprintf(saved ? stdout : stderr, "%s %s\n", saved ? "wrote" : "cannot write", qPrintable(path));
    return saved;
}

} // namespace

int main(int argc, char* argv[])
{
    QApplication application(argc, argv);
    QApplication::setWindowIcon(ProgramIcon::icon());
    const QStringList arguments = QApplication::arguments();
    const QDir out(arguments.value(1, QStringLiteral(".")));
    const QDir samples(arguments.value(2, QDir::temp().filePath(QStringLiteral("fieldwork"))));
    if (!samples.mkpath(QStringLiteral("."))) {
        std::fprintf(stderr, "cannot make %s\n", qPrintable(samples.path()));
        return 1;
    }

    QStringList paths;
    for (const SampleFile& sample : kSamples) {
        QFile file(samples.filePath(QString::fromLatin1(sample.name)));
        if (!file.open(QIODevice::WriteOnly) || !file.resize(sample.size)) {
            std::fprintf(stderr, "cannot make %s\n", qPrintable(file.fileName()));
            return 1;
        }
        paths << file.fileName();
    }

    TMainForm mainForm;
    Tfmabout about;
    fmabout = &about;
    mainForm.move(40, 40);
    mainForm.show();
    if (!QTest::qWaitForWindowExposed(&mainForm))
        return 1;

    // The real command, with the dialog's answer given in advance.
    mainForm.OD1()->setNextChoice(paths);
    mainForm.MMSelectFilesClick();
    mainForm.ListView1()->selectOnly(3);
    QTest::qWait(100);
    bool saved = save(mainForm, out.filePath(QStringLiteral("main-window.png")));

    about.show();
    if (!QTest::qWaitForWindowExposed(&about))
        return 1;
    QTest::qWait(100);
    saved = save(about, out.filePath(QStringLiteral("about-window.png"))) && saved;

    for (const QString& path : paths)
        QFile::remove(path);
    return saved ? 0 : 1;
}
