#include "app/quotegrid.h"

#include <QApplication>
#include <QHeaderView>
#include <QLineEdit>
#include <QMouseEvent>

namespace App {
QuoteTableModel::QuoteTableModel(QObject *parent) : QAbstractTableModel(parent) { }

QString QuoteTableModel::cell(int column, int row) const
{
    if (column < 0 || column >= ColumnCount || row < 0)
        return {};
    if (row == 0)
        return m_header[column];
    if (row <= RowsAsTexts)
        return size_t(row) > m_rows.size() ? QString() : m_rows[row - 1][column];
    const auto written = m_laterCells.find({row, column});
    if (written != m_laterCells.end())
        return written->second;
    const size_t later = size_t(row - RowsAsTexts - 1);
    if (column >= Common::QuoteColumn::FromDocument || later >= m_laterBounds.size())
        return {};
    const LaterBounds &bounds = m_laterBounds[later];
    return QString::fromUtf8(m_laterText.data() + bounds[column], qsizetype(bounds[column + 1] - bounds[column]));
}

void QuoteTableModel::setCell(int column, int row, const QString &text)
{
    if (column < 0 || column >= ColumnCount || row < 0)
        return;
    if (row == 0) {
        m_header[column] = text;
        emit headerDataChanged(Qt::Horizontal, column, column);
        return;
    }
    if (row > RowsAsTexts) {
        m_laterCells[{row, column}] = text;
        return;
    }
    if (size_t(row) > m_rows.size())
        m_rows.resize(row);
    if (m_rows[row - 1][column] == text)
        return;
    m_rows[row - 1][column] = text;
    if (row <= ShownMarketRows) {
        const QModelIndex changed = index(row - 1, column);
        emit dataChanged(changed, changed, {Qt::DisplayRole, Qt::EditRole});
    }
}

void QuoteTableModel::setMarketRows(const Quotes::QuoteSnapshot &snapshot)
{
    const size_t count = snapshot.markets.size();
    const size_t asTexts = std::min<size_t>(count, RowsAsTexts);
    if (asTexts > m_rows.size())
        m_rows.resize(asTexts);
    for (size_t m = 0; m < asTexts; ++m) {
        std::array<QString, ColumnCount> &row = m_rows[m];
        for (int c = 0; c < Common::QuoteColumn::FromDocument; ++c) {
            QString text = snapshot.cell(m, c);
            if (row[c] != text)
                row[c] = std::move(text);
        }
    }
    setLaterRows(snapshot);
    const int shown = int(std::min<size_t>(count, ShownMarketRows));
    if (shown > 0)
        emit dataChanged(index(0, 0), index(shown - 1, Common::QuoteColumn::FromDocument - 1),
                         {Qt::DisplayRole, Qt::EditRole});
}

void QuoteTableModel::setLaterRows(const Quotes::QuoteSnapshot &snapshot)
{
    const size_t fromDocument
        = snapshot.markets.size() > size_t(RowsAsTexts) ? snapshot.markets.size() - size_t(RowsAsTexts) : 0;
    if (fromDocument == 0)
        return;
    // Rows a shorter document leaves out keep their texts, as the shown rows do.
    const size_t rows = std::max(fromDocument, m_laterBounds.size());
    std::string text;
    text.reserve(m_laterText.size());
    std::vector<LaterBounds> bounds(rows);
    for (size_t i = 0; i < rows; ++i) {
        for (int c = 0; c < Common::QuoteColumn::FromDocument; ++c) {
            bounds[i][size_t(c)] = std::uint32_t(text.size());
            if (i < fromDocument) {
                text.append(snapshot.text(RowsAsTexts + i, c));
            } else {
                const LaterBounds &old = m_laterBounds[i];
                text.append(m_laterText, old[size_t(c)], old[size_t(c) + 1] - old[size_t(c)]);
            }
        }
        bounds[i][Common::QuoteColumn::FromDocument] = std::uint32_t(text.size());
    }
    m_laterText.swap(text);
    m_laterBounds.swap(bounds);
    // The document writes columns 0..6 again over what was written one by one.
    const int lastWritten = RowsAsTexts + int(fromDocument);
    for (auto it = m_laterCells.begin(); it != m_laterCells.end();) {
        if (it->first.first <= lastWritten && it->first.second < Common::QuoteColumn::FromDocument)
            it = m_laterCells.erase(it);
        else
            ++it;
    }
}

int QuoteTableModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : ShownMarketRows;
}

int QuoteTableModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant QuoteTableModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || (role != Qt::DisplayRole && role != Qt::EditRole))
        return {};
    return cell(index.column(), index.row() + 1);
}

bool QuoteTableModel::setData(const QModelIndex &index, const QVariant &value, int role)
{
    if (!index.isValid() || role != Qt::EditRole)
        return false;
    setCell(index.column(), index.row() + 1, value.toString());
    return true;
}

QVariant QuoteTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 && section < ColumnCount)
        return m_header[section];
    return QAbstractTableModel::headerData(section, orientation, role);
}

Qt::ItemFlags QuoteTableModel::flags(const QModelIndex &index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    if (isThresholdColumn(index.column()))
        f |= Qt::ItemIsEditable;
    return f;
}

// ---------------------------------------------------------------------------

QuoteCellDelegate::QuoteCellDelegate(QuoteGridView *view) : QStyledItemDelegate(view), m_view(view) { }

QWidget *QuoteCellDelegate::createEditor(QWidget *parent, const QStyleOptionViewItem &, const QModelIndex &index) const
{
    auto *editor = new QLineEdit(parent);
    editor->setObjectName(QStringLiteral("InplaceEditor"));
    editor->setFrame(false);
    const QPersistentModelIndex cell(index);
    QuoteGridView *view = m_view;
    connect(editor, &QLineEdit::textEdited, view, [view, cell](const QString &text) {
        if (cell.isValid())
            view->editorTextEdited(cell, text);
    });
    m_view->m_editor = editor;
    return editor;
}

void QuoteCellDelegate::setEditorData(QWidget *editor, const QModelIndex &index) const
{
    auto *lineEdit = qobject_cast<QLineEdit *>(editor);
    const QString text = index.data(Qt::EditRole).toString();
    // The cell already holds what the user typed; reloading it would move the cursor.
    if (lineEdit && lineEdit->text() != text) {
        lineEdit->setText(text);
        lineEdit->selectAll();
    }
}

bool QuoteCellDelegate::eventFilter(QObject *object, QEvent *event)
{
    // A message box about the input takes the focus for a moment; the editor
    // stays open under it instead of closing, so the user types on afterwards.
    if (event->type() == QEvent::FocusOut && QApplication::activeModalWidget())
        return false;
    return QStyledItemDelegate::eventFilter(object, event);
}

void QuoteCellDelegate::setModelData(QWidget *editor, QAbstractItemModel *, const QModelIndex &index) const
{
    if (auto *lineEdit = qobject_cast<QLineEdit *>(editor))
        m_view->editorHandedBack(index, lineEdit->text());
}

// ---------------------------------------------------------------------------

QuoteGridView::QuoteGridView(QuoteTableModel *model, QWidget *parent) : QTableView(parent), m_model(model)
{
    setObjectName(QStringLiteral("StringGrid1"));
    setModel(model);
    setItemDelegate(new QuoteCellDelegate(this));
    setEditTriggers(NoEditTriggers);
    setSelectionMode(ContiguousSelection);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setWordWrap(false);
    setCornerButtonEnabled(false);

    // A classic text grid: rows 24 pixels high plus a 1-pixel grid line.
    constexpr int rowHeight = 24;
    verticalHeader()->hide();
    verticalHeader()->setMinimumSectionSize(1);
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    verticalHeader()->setDefaultSectionSize(rowHeight + gridLineWidth());
    horizontalHeader()->setMinimumSectionSize(1);
    horizontalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    horizontalHeader()->setSectionsClickable(false);
    horizontalHeader()->setHighlightSections(false);
    horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    horizontalHeader()->setFixedHeight(rowHeight + gridLineWidth());
}

int QuoteGridView::gridLineWidth() const
{
    return showGrid() ? 1 : 0;
}

int QuoteGridView::defaultRowHeight() const
{
    return verticalHeader()->defaultSectionSize() - gridLineWidth();
}

void QuoteGridView::setColumnWidthWithLine(int column, int width)
{
    setColumnWidth(column, width + gridLineWidth());
}

int QuoteGridView::columnWidthWithoutLine(int column) const
{
    return columnWidth(column) - gridLineWidth();
}

void QuoteGridView::setOptions(Options options)
{
    const Options old = m_options;
    m_options = options;
    if ((old & Editing) && !(options & Editing))
        closeOpenEditor();
    setEditTriggers((options & Editing) ? (DoubleClicked | SelectedClicked | EditKeyPressed | AnyKeyPressed)
                                        : NoEditTriggers);
}

void QuoteGridView::closeOpenEditor()
{
    if (QWidget *editor = m_editor) {
        commitData(editor);
        closeEditor(editor, QAbstractItemDelegate::NoHint);
    }
}

void QuoteGridView::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton) {
        const QModelIndex target = indexAt(event->position().toPoint());
        if (target.isValid() && (target != currentIndex() || !(m_options & Editing)))
            emit selectCell(target.column(), target.row() + 1);
    }
    QTableView::mousePressEvent(event);
}

QModelIndex QuoteGridView::moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers)
{
    const QModelIndex next = QTableView::moveCursor(action, modifiers);
    if (next.isValid() && next != currentIndex())
        emit selectCell(next.column(), next.row() + 1);
    return next;
}

void QuoteGridView::currentChanged(const QModelIndex &current, const QModelIndex &previous)
{
    QTableView::currentChanged(current, previous);
    if ((m_options & Editing) && (m_options & AlwaysShowEditor) && current.isValid()
        && QuoteTableModel::isThresholdColumn(current.column()))
        QTableView::edit(current);
}

bool QuoteGridView::edit(const QModelIndex &index, EditTrigger trigger, QEvent *event)
{
    if (!(m_options & Editing))
        return false;
    return QTableView::edit(index, trigger, event);
}

void QuoteGridView::closeEditor(QWidget *editor, QAbstractItemDelegate::EndEditHint hint)
{
    if (editor == m_editor)
        m_editor = nullptr;
    QTableView::closeEditor(editor, hint);
}

void QuoteGridView::editorTextEdited(const QModelIndex &index, const QString &text)
{
    m_model->setCell(index.column(), index.row() + 1, text);
    emit editTextSet(index.column(), index.row() + 1, text);
}

void QuoteGridView::editorHandedBack(const QModelIndex &index, const QString &text)
{
    m_model->setCell(index.column(), index.row() + 1, text);
    emit editTextSet(index.column(), index.row() + 1, text);
}

} // namespace App
