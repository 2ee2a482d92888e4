#pragma once

#include <QTableView>

class FileListModel;

// The report-style list of input files: three columns, grid lines, whole-row
// single selection, read-only and never sorted.
class FileListView final : public QTableView
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(FileListView)

public:
    explicit FileListView(QWidget* parent = nullptr);

    FileListModel* rows() const { return m_rows; }
    // The index of the selected row, or -1 when no row is selected.
    int selectedIndex() const;
    // Makes `row` the one selected row.
    void selectOnly(int row);

    // Batch updates: the list is not redrawn until the outermost endUpdate().
    void beginUpdate();
    void endUpdate();

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    FileListModel* m_rows;
    int m_updateDepth = 0;
};
