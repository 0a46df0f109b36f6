/*
 * Keeps child widgets placed while their container changes size. An entry pairs a child with its
 * design rectangle and edges; a resize caught by the event filter runs apply(), which computes the
 * geometry afresh from the design, so rounding does not add up over many resizes.
 */
#include "widgets/Anchors.h"

#include <QEvent>
#include <QWidget>

namespace widgets {
namespace {

// One axis: start/length in the design, the design and current extents of the
// container, and which of the two edges hold.
std::pair<int, int> placeAxis(int start, int length, int designExtent, int extent, bool near,
                              bool far)
{
    // With start 10, length 80 and a design extent of 100 grown to 150, both edges give 10 and
    // 130, far alone 60 and 80, near alone 10 and 80, neither 35 and 80.
    const int delta = extent - designExtent;
    if (near && far)
        return {start, length + delta};
    if (far)
        return {start + delta, length};
    if (near)
        return {start, length};
    // Neither edge: the centre keeps its proportion.
    if (designExtent <= 0)
        return {start, length};
    const double centre = (start + length / 2.0) * extent / designExtent;
    return {static_cast<int>(centre - length / 2.0), length};
}

} // namespace

Anchors::Anchors(QWidget* container, const QSize& designSize)
    : QObject(container), container_(container), design_(designSize)
{
    container_->installEventFilter(this);
}

void Anchors::add(QWidget* child, const QRect& designGeometry, Edges edges)
{
    entries_.push_back({child, designGeometry, edges});
    child->setGeometry(place(entries_.back(), container_->size()));
}

void Anchors::add(QWidget* child, Edges edges)
{
    // Call this while the container has its design size: if it is already 50 wider, a child held
    // at the right moves 50 further right at once.
    add(child, child->geometry(), edges);
}

QRect Anchors::place(const Entry& entry, const QSize& size) const
{
    const auto [x, w] = placeAxis(entry.design.x(), entry.design.width(), design_.width(),
                                  size.width(), entry.edges & Left, entry.edges & Right);
    const auto [y, h] = placeAxis(entry.design.y(), entry.design.height(), design_.height(),
                                  size.height(), entry.edges & Top, entry.edges & Bottom);
    // A stretched length turns negative when the container shrinks by more than that length.
    return QRect(x, y, std::max(0, w), std::max(0, h));
}

void Anchors::apply()
{
    const QSize size = container_->size();
    for (const Entry& e : entries_)
        if (e.child)
            e.child->setGeometry(place(e, size));
}

bool Anchors::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == container_ && event->type() == QEvent::Resize)
        apply();
    return QObject::eventFilter(watched, event);
}

} // namespace widgets
