/*
 * Serves the rows' three texts to a view and keeps a running total of their size figures.
 * countRow() and uncountRow() put each row either in that total or in the set of unreadable
 * indexes, never in both. Rows are only appended, replaced in place or cleared together, so the
 * indexes in the set stay true.
 */
#include "FileListModel.h"

#include <iterator>

FileListModel::FileListModel(QObject* parent) : QAbstractTableModel(parent) { }

int FileListModel::rowCount(const QModelIndex& parent) const
{
    // A valid parent is a cell, and cells in a table have no children.
    return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
}

int FileListModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant FileListModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= rowCount())
        return {};
    const FileRow& fileRow = m_rows[static_cast<std::size_t>(index.row())];
    if (role == Qt::DisplayRole || role == Qt::ToolTipRole) {
        switch (index.column()) {
        case NameColumn:
            return fileRow.name;
        case SizeColumn:
            return fileRow.sizeText;
        case FolderColumn:
            return fileRow.folder;
        }
    } else if (role == Qt::TextAlignmentRole) {
        const Qt::Alignment horizontal = index.column() == SizeColumn ? Qt::AlignRight : Qt::AlignLeft;
        return QVariant::fromValue(horizontal | Qt::AlignVCenter);
    }
    return {};
}

QVariant FileListModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal)
        return {};
    if (role == Qt::DisplayRole) {
        switch (section) {
        case NameColumn:
            return QStringLiteral("File Name");
        case SizeColumn:
            return QStringLiteral("Size");
        case FolderColumn:
            return QStringLiteral("File Path");
        }
    } else if (role == Qt::TextAlignmentRole) {
        const Qt::Alignment horizontal = section == SizeColumn ? Qt::AlignRight : Qt::AlignLeft;
        return QVariant::fromValue(horizontal | Qt::AlignVCenter);
    }
    return {};
}

void FileListModel::setRow(int index, const FileRow& row)
{
    // at() throws on a bad index before the total is touched.
    FileRow& stored = m_rows.at(static_cast<std::size_t>(index));
    // Must come before the assignment: it takes back the figure by reading the old text again.
    uncountRow(index);
    stored = row;
    countRow(index);
    emit dataChanged(this->index(index, 0), this->index(index, ColumnCount - 1));
}

void FileListModel::appendRows(std::vector<FileRow> rows)
{
    // An empty insertion would give beginInsertRows() a last row before its first.
    if (rows.empty())
        return;
    const int first = rowCount();
    // The last row is inclusive: three rows added to five are announced as 5 to 7.
    beginInsertRows({}, first, first + static_cast<int>(rows.size()) - 1);
    m_rows.insert(m_rows.end(), std::make_move_iterator(rows.begin()), std::make_move_iterator(rows.end()));
    endInsertRows();
    for (int index = first; index < rowCount(); ++index)
        countRow(index);
}

void FileListModel::clear()
{
    if (m_rows.empty())
        return;
    beginResetModel();
    m_rows.clear();
    m_total = {};
    m_unreadable.clear();
    endResetModel();
}

void FileListModel::setThousandsSeparator(const std::string& separator)
{
    m_separator = separator;
    // The same text can read differently under another separator, so the sum and the unreadable
    // set are both rebuilt from nothing.
    m_total = {};
    m_unreadable.clear();
    for (int index = 0; index < rowCount(); ++index)
        countRow(index);
}

std::int64_t FileListModel::totalKb() const
{
    // Read again for the error it gave: the message names the text.
    if (!m_unreadable.empty())
        varnel::readSizeFigure(row(*m_unreadable.begin()).sizeText.toStdString(), m_separator);
    return m_total.value();
}

void FileListModel::countRow(int index)
{
    try {
        m_total.add(row(index).sizeText.toStdString(), m_separator);
    } catch (const varnel::InvalidInteger&) {
        // The row stays in the list; the error surfaces only when totalKb() is asked.
        m_unreadable.insert(index);
    }
}

void FileListModel::uncountRow(int index)
{
    // erase() returns 0 for a row that was counted, and only such a row has a figure to subtract.
    if (m_unreadable.erase(index) == 0)
        m_total.remove(row(index).sizeText.toStdString(), m_separator);
}
