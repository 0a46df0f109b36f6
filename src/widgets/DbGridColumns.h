#pragma once

#include <QString>
#include <Qt>
#include <span>
#include <vector>

namespace widgets {

class DbGrid;

// A column as a window's design gives it: the field it shows, its title, its width.
struct ColumnDesign
{
    const char* field;
    const char16_t* title;
    int width;
};

// The columns of a DbGrid. Each shows one field, found by name. Access is by
// position, left to right as the columns stand now: the user may drag a column to
// another place, and the column at a position is whichever stands there.
class DbGridColumns
{
public:
    explicit DbGridColumns(DbGrid& grid) : grid_(grid) {}
    DbGridColumns(const DbGridColumns&) = delete;
    DbGridColumns& operator=(const DbGridColumns&) = delete;

    int count() const;
    // Adds a column at the right end.
    void add(const QString& fieldName, const QString& title, int width,
             Qt::Alignment alignment = Qt::AlignLeft | Qt::AlignVCenter,
             Qt::Alignment titleAlignment = Qt::AlignCenter);
    // Adds a design's columns, left to right, all aligned alike.
    void add(std::span<const ColumnDesign> design,
             Qt::Alignment alignment = Qt::AlignLeft | Qt::AlignVCenter,
             Qt::Alignment titleAlignment = Qt::AlignCenter);

    // The column (model index) standing at a position, -1 when there is none.
    int logicalIndexAt(int position) const;
    QString fieldNameAt(int position) const;
    // The width last given to the column, also when that hid it (zero or negative).
    int widthAt(int position) const;
    // -1 leaves the width as it is; any other value becomes the width. A column whose
    // width is zero or negative takes no room and none of its cells is drawn.
    void setWidthAt(int position, int width);
    bool isVisibleAt(int position) const;

private:
    friend class DbGrid;
    // The user dragged a column's border.
    void userResized(int logicalIndex, int width);

    DbGrid& grid_;
    std::vector<int> widths_; // by model column
};

} // namespace widgets
