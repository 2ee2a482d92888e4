#include "FileListView.h"

#include "FileListModel.h"

#include <QHeaderView>
#include <QItemSelectionModel>
#include <QKeyEvent>

FileListView::FileListView(QWidget* parent) : QTableView(parent), m_rows(new FileListModel(this))
{
    setModel(m_rows);
    setShowGrid(true);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setSortingEnabled(false);
    setWordWrap(false);
    setTextElideMode(Qt::ElideRight);
    setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    // Tab leaves the list for the next control, as everywhere else, instead of
    // walking its cells round and round: the up and down buttons beside it
    // must be in the keyboard's reach. The arrow keys walk the rows.
    setTabKeyNavigation(false);

    // Rows of one height let the view place any of 100,000 rows without measuring them.
    QHeaderView* rowHeader = verticalHeader();
    rowHeader->hide();
    rowHeader->setSectionResizeMode(QHeaderView::Fixed);
    rowHeader->setDefaultSectionSize(fontMetrics().height() + 4);

    QHeaderView* columns = horizontalHeader();
    columns->setSectionsClickable(false);
    columns->setSortIndicatorShown(false);
    columns->setHighlightSections(false);
    columns->setStretchLastSection(false);
    columns->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
}

int FileListView::selectedIndex() const
{
    const QModelIndexList selected = selectionModel()->selectedRows();
    return selected.isEmpty() ? -1 : selected.first().row();
}

void FileListView::selectOnly(int row)
{
    const QModelIndex index = m_rows->index(row, 0);
    selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

void FileListView::beginUpdate()
{
    if (m_updateDepth++ == 0)
        setUpdatesEnabled(false);
}

void FileListView::endUpdate()
{
    if (m_updateDepth > 0 && --m_updateDepth == 0)
        setUpdatesEnabled(true);
}

void FileListView::keyPressEvent(QKeyEvent* event)
{
    // Ctrl+C and Ctrl+X belong to the window's menu. When "Concatenate" is
    // disabled its shortcut passes through to here, and the item view would copy
    // the current cell to the clipboard: swallow the clipboard keys instead.
    if (event->matches(QKeySequence::Copy) || event->matches(QKeySequence::Cut)) {
        event->accept();
        return;
    }
    // Ctrl+Tab is the way out of a control that keeps Tab for itself; users
    // who know it expect it here too, where Qt would leave the focus as it is.
    const bool backtab = event->key() == Qt::Key_Backtab
        || (event->key() == Qt::Key_Tab && event->modifiers().testFlag(Qt::ShiftModifier));
    if ((event->key() == Qt::Key_Tab || backtab) && event->modifiers().testFlag(Qt::ControlModifier)) {
        focusNextPrevChild(!backtab);
        event->accept();
        return;
    }
    QTableView::keyPressEvent(event);
}
