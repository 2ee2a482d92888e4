#pragma once

#include "SizeText.h"

#include <QAbstractTableModel>
#include <QString>

#include <cstdint>
#include <set>
#include <string>
#include <vector>

// One row of the file list: exactly the three texts it shows. The folder keeps
// its trailing delimiter, so folder + name is the full path of the input.
struct FileRow
{
    QString name;
    QString sizeText;
    QString folder;

    bool operator==(const FileRow&) const = default;
};

// The rows of the main window's file list. The list keeps no other record of
// the files: a row is its three texts and nothing else.
class FileListModel final : public QAbstractTableModel
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(FileListModel)

public:
    enum Column
    {
        NameColumn,
        SizeColumn,
        FolderColumn,
        ColumnCount
    };

    explicit FileListModel(QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    const FileRow& row(int index) const { return m_rows.at(static_cast<std::size_t>(index)); }
    const std::vector<FileRow>& rows() const { return m_rows; }
    void setRow(int index, const FileRow& row);
    // Appends at the bottom in one insertion, so adding many files costs one view update.
    void appendRows(std::vector<FileRow> rows);
    void clear();

    // The separator the size texts are written with, which the total reads
    // them back by.
    void setThousandsSeparator(const std::string& separator);
    const std::string& thousandsSeparator() const { return m_separator; }
    // The sum of the rows' size figures, in KB. Kept as rows come and go, so
    // that adding files costs what the new rows cost, however long the list.
    // Throws InvalidInteger for the first row, top to bottom, whose size text
    // does not read back.
    std::int64_t totalKb() const;

private:
    // Adds the size figure of row `index` to the total, or takes it back.
    void countRow(int index);
    void uncountRow(int index);

    std::vector<FileRow> m_rows;
    std::string m_separator;
    varnel::SizeTotal m_total;
    // Rows whose size text does not read back, by index: the total fails with
    // the first of them.
    std::set<int> m_unreadable;
};
