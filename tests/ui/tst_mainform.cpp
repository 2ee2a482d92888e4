#include "FileListModel.h"
#include "FileListView.h"
#include "TestSupport.h"
#include "uMain.h"

#include <QAction>
#include <QApplication>
#include <QFile>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

class tst_MainForm : public QObject
{
    Q_OBJECT

private slots:
    void selectFilesAddsRows();
};

void tst_MainForm::selectFilesAddsRows()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QStringList paths;
    for (const QString& name : {u"b.txt"_s, u"a.txt"_s}) {
        QFile file(dir.filePath(name));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(512, 'x'));
        paths << file.fileName();
    }
    TMainForm form;
    form.show();
    TestSupport::whenModalAppears([&](QWidget* dialog) { TestSupport::chooseFiles(dialog, paths); });
    form.MMSelectFilesClick();
    QCOMPARE(form.ListView1()->rows()->rows().size(), std::size_t(2));
    QCOMPARE(form.ListView1()->rows()->row(0).name, u"b.txt"_s);
    QCOMPARE(form.SB1()->currentMessage(), u" Total size selected:        2KB"_s);
}

QTEST_MAIN(tst_MainForm)
#include "tst_mainform.moc"
