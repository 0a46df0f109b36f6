/*
 * Translates between where a grid column stands on screen and its index in the model, and keeps
 * the widths. Positions go through the horizontal header, which knows the order after dragging,
 * while names and widths are stored by model index and so stay with their column. The model, the
 * header and the width list must stay in step, one entry per column.
 */
#include "widgets/DbGridColumns.h"

#include "widgets/DataSourceModel.h"
#include "widgets/DbGrid.h"

#include <QHeaderView>

namespace widgets {

int DbGridColumns::count() const
{
    return grid_.dataModel()->columnCount();
}

void DbGridColumns::add(const QString& fieldName, const QString& title, int width,
                        Qt::Alignment alignment, Qt::Alignment titleAlignment)
{
    grid_.dataModel()->addColumn({fieldName, title, alignment, titleAlignment});
    widths_.push_back(width);
    // The model column and its width entry must exist by now: setWidthAt looks the position up in
    // the header and writes with a checked at().
    setWidthAt(grid_.horizontalHeader()->visualIndex(count() - 1), width);
}

void DbGridColumns::add(std::span<const ColumnDesign> design, Qt::Alignment alignment,
                        Qt::Alignment titleAlignment)
{
    for (const ColumnDesign& column : design)
        add(QString::fromLatin1(column.field), QString::fromUtf16(column.title), column.width,
            alignment, titleAlignment);
}

int DbGridColumns::logicalIndexAt(int position) const
{
    if (position < 0 || position >= count())
        return -1;
    return grid_.horizontalHeader()->logicalIndex(position);
}

// With model column 2 dragged to the far left, position 0 gives logical 2 and so that column's
// field.
QString DbGridColumns::fieldNameAt(int position) const
{
    const int logical = logicalIndexAt(position);
    return logical < 0 ? QString() : grid_.dataModel()->column(logical).fieldName;
}

int DbGridColumns::widthAt(int position) const
{
    const int logical = logicalIndexAt(position);
    return logical < 0 ? 0 : widths_.at(static_cast<size_t>(logical));
}

bool DbGridColumns::isVisibleAt(int position) const
{
    const int logical = logicalIndexAt(position);
    return logical >= 0 && !grid_.horizontalHeader()->isSectionHidden(logical);
}

void DbGridColumns::setWidthAt(int position, int width)
{
    const int logical = logicalIndexAt(position);
    if (logical < 0 || width == -1)
        return;
    // Stored before the hiding branch, so widthAt still returns, say, -60 for a column hidden by
    // that value.
    widths_.at(static_cast<size_t>(logical)) = width;
    QHeaderView* header = grid_.horizontalHeader();
    if (width <= 0) {
        header->hideSection(logical);
        return;
    }
    header->showSection(logical);
    // Comes after showSection, which brings back the size the section had before it was hidden.
    header->resizeSection(logical, width);
}

void DbGridColumns::userResized(int logicalIndex, int width)
{
    // A width of 0, as a section being hidden has, is ignored, so the stored value that hid the
    // column survives.
    if (logicalIndex >= 0 && logicalIndex < static_cast<int>(widths_.size()) && width > 0)
        widths_[static_cast<size_t>(logicalIndex)] = width;
}

} // namespace widgets
