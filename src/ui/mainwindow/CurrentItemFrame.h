#pragma once

// Draws a frame around the current item of a list at all times. The current item is the one Delete,
// Rename and the details window act on; a style draws its focus frame only while the list has the
// focus, so after an import, or with the focus elsewhere, the user could not tell which item that is.

#include <QStyledItemDelegate>

namespace tarnwick {

class CurrentItemFrame final : public QStyledItemDelegate
{
    Q_OBJECT

public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};

} // namespace tarnwick
