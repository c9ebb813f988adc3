#include "ui/mainwindow/CurrentItemFrame.h"

#include <QAbstractItemView>
#include <QPainter>
#include <QPen>

namespace tarnwick {

void CurrentItemFrame::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    QStyledItemDelegate::paint(painter, option, index);
    const auto* view = qobject_cast<const QAbstractItemView*>(option.widget);
    if (view == nullptr || view->currentIndex() != index)
        return;
    // In the colour of a selection, dashed, so it reads as "current" on a selected item and on a
    // plain one alike, with or without the focus.
    painter->save();
    QPen pen(option.palette.color(QPalette::Active, QPalette::Highlight), 1, Qt::DashLine);
    if (option.state & QStyle::State_Selected)
        pen.setColor(option.palette.color(QPalette::Active, QPalette::HighlightedText));
    painter->setPen(pen);
    painter->setBrush(Qt::NoBrush);
    painter->drawRect(option.rect.adjusted(0, 0, -1, -1));
    painter->restore();
}

} // namespace tarnwick
