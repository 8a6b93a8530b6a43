#pragma once
#include <QAbstractTableModel>
#include <QPointer>
#include <QStyledItemDelegate>
#include <QTableView>

#include "common/quotecolumns.h"
#include "quotes/quoterows.h"
#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace App {
// The quote table's cells: a header row 0 and market rows 1, 2, ... of ten
// text cells each. Rows 1..10 are what the view shows; later rows are kept
// and read back the same, they are only not shown.
// Rows past the eleventh are neither shown nor looked at by the program, and
// a large document has thousands: their document columns are kept as the
// UTF-8 text the reader gives, and made into texts only when read.
class QuoteTableModel : public QAbstractTableModel {
    Q_OBJECT
public:
    static constexpr int ColumnCount = Common::QuoteColumn::Count;
    static constexpr int ShownMarketRows = 10;

    explicit QuoteTableModel(QObject *parent = nullptr);

    // Cell access by (column, row), row 0 being the header row. A cell that
    // was never written reads as the empty text.
    QString cell(int column, int row) const;
    void setCell(int column, int row, const QString &text);
    // Writes columns 0..6 of market rows 1..n, row r from market r - 1 of the
    // document, and tells the view once.
    void setMarketRows(const Quotes::QuoteSnapshot &snapshot);

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    bool setData(const QModelIndex &index, const QVariant &value, int role) override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

    static bool isThresholdColumn(int column)
    {
        return column == Common::QuoteColumn::UpperThreshold || column == Common::QuoteColumn::LowerThreshold;
    }

private:
    // The rows kept as texts: the shown ten and the eleventh, which the rules look at.
    static constexpr int RowsAsTexts = ShownMarketRows + 1;
    void setLaterRows(const Quotes::QuoteSnapshot &snapshot);
    using LaterBounds = std::array<std::uint32_t, Common::QuoteColumn::FromDocument + 1>; // column c is [c], [c + 1]

    std::array<QString, ColumnCount> m_header;
    std::vector<std::array<QString, ColumnCount>> m_rows; // market row r at index r - 1, up to RowsAsTexts
    // Columns 0..6 of row RowsAsTexts + 1 + i, in m_laterText at m_laterBounds[i].
    std::string m_laterText;
    std::vector<LaterBounds> m_laterBounds;
    // Cells of later rows written one by one: they read as written until the
    // document writes them again.
    std::map<std::pair<int, int>, QString> m_laterCells; // by (row, column)
};

class QuoteGridView;

// The in-place editor of the threshold cells. Every change the user makes is
// stored into the cell at once and reported, as is the text the editor hands
// back when it closes.
class QuoteCellDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    explicit QuoteCellDelegate(QuoteGridView *view);
    QWidget *createEditor(QWidget *parent, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    void setEditorData(QWidget *editor, const QModelIndex &index) const override;
    void setModelData(QWidget *editor, QAbstractItemModel *model, const QModelIndex &index) const override;

protected:
    bool eventFilter(QObject *object, QEvent *event) override;

private:
    QuoteGridView *m_view;
};

// The quote table's view, "StringGrid1". Editing follows two options as in a
// classic text grid: Editing lets cells be edited in place, AlwaysShowEditor
// opens the editor as soon as a cell becomes current. Both start off.
class QuoteGridView : public QTableView {
    Q_OBJECT
public:
    enum Option {
        Editing = 0x1,
        AlwaysShowEditor = 0x2
    };
    Q_DECLARE_FLAGS(Options, Option)

    explicit QuoteGridView(QuoteTableModel *model, QWidget *parent = nullptr);

    QuoteTableModel *quoteModel() const { return m_model; }
    Options options() const { return m_options; }
    void setOptions(Options options);

    // Height of a row without its grid line, and the grid line's width: each
    // row and column of the view takes its size plus one grid line.
    int defaultRowHeight() const;
    int gridLineWidth() const;
    void setColumnWidthWithLine(int column, int width);
    int columnWidthWithoutLine(int column) const;

    // The open in-place editor, if any.
    QWidget *openEditor() const { return m_editor; }

signals:
    // Before cell (column, row) becomes current: a left click, a keyboard
    // move, or a click on the current cell while editing is off.
    void selectCell(int column, int row);
    // After the user changed the editor's text (already stored in the cell),
    // and when the editor hands its text back.
    void editTextSet(int column, int row, const QString &value);

protected:
    void mousePressEvent(QMouseEvent *event) override;
    QModelIndex moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) override;
    void currentChanged(const QModelIndex &current, const QModelIndex &previous) override;
    bool edit(const QModelIndex &index, EditTrigger trigger, QEvent *event) override;
    void closeEditor(QWidget *editor, QAbstractItemDelegate::EndEditHint hint) override;

private:
    friend class QuoteCellDelegate;
    void editorTextEdited(const QModelIndex &index, const QString &text);
    void editorHandedBack(const QModelIndex &index, const QString &text);
    void closeOpenEditor();

    QuoteTableModel *m_model;
    Options m_options;
    QPointer<QWidget> m_editor;
};

Q_DECLARE_OPERATORS_FOR_FLAGS(QuoteGridView::Options)

} // namespace App
