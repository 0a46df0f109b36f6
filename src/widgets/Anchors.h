#pragma once

#include <QFlags>
#include <QObject>
#include <QPointer>
#include <QRect>
#include <QSize>
#include <vector>

class QWidget;

namespace widgets {

// Child controls tied to the edges of their container, in the manner of classic form
// designers: a control anchored to two opposite edges stretches with the container,
// one anchored to a single edge keeps its distance to it, one anchored to neither
// keeps its relative centre. Geometry is given for the container's design size.
class Anchors : public QObject
{
    Q_OBJECT

public:
    enum Edge
    {
        Left = 0x1,
        Top = 0x2,
        Right = 0x4,
        Bottom = 0x8
    };
    Q_DECLARE_FLAGS(Edges, Edge)

    Anchors(QWidget* container, const QSize& designSize);

    // Ties a child of the container, placed at its design geometry.
    void add(QWidget* child, const QRect& designGeometry, Edges edges);
    // Ties a child at the geometry it has now, taken as its design geometry.
    void add(QWidget* child, Edges edges);
    // Places every tied child for the container's current size.
    void apply();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Entry
    {
        QPointer<QWidget> child;
        QRect design;
        Edges edges;
    };
    QRect place(const Entry& entry, const QSize& size) const;

    QWidget* container_;
    QSize design_;
    std::vector<Entry> entries_;
};

Q_DECLARE_OPERATORS_FOR_FLAGS(Anchors::Edges)

} // namespace widgets
