#pragma once

// Finds what a view shows only in part: a text that is elided or cut short,
// or a text or picture that reaches beyond the view or beyond an item that
// clips it. Run on the user-interface thread, on a screen laid out by a
// frame rendered since its last change.

#include <QQuickItem>
#include <QQuickWidget>
#include <QStringList>

#include "panel_host.h"

namespace panel_test {

namespace detail {

// Where an item draws content of the given size inside its own box, by its
// alignment (left, top and centred as Qt Quick's flags give them).
inline QRectF alignedContent(QQuickItem* item, QSizeF content)
{
    const QVariant effective = item->property("effectiveHorizontalAlignment");  // a text's
    const int h = (effective.isValid() ? effective : item->property("horizontalAlignment")).toInt();
    const int v = item->property("verticalAlignment").toInt();
    const qreal x = h & Qt::AlignRight ? item->width() - content.width()
                    : h & Qt::AlignHCenter ? (item->width() - content.width()) / 2 : 0;
    const qreal y = v & Qt::AlignBottom ? item->height() - content.height()
                    : v & Qt::AlignVCenter ? (item->height() - content.height()) / 2 : 0;
    return QRectF(QPointF(x, y), content);
}

inline bool shown(QQuickItem* item)
{
    for (QQuickItem* i = item; i; i = i->parentItem())
        if (!i->isVisible() || i->opacity() <= 0)
            return false;
    return true;
}

// The part of the scene an item may draw in: the view, cut by every
// ancestor that clips.
inline QRectF drawableArea(QQuickItem* item, const QRectF& view)
{
    QRectF area = view;
    for (QQuickItem* i = item->parentItem(); i; i = i->parentItem())
        if (i->clip())
            area &= i->mapRectToScene(i->boundingRect());
    return area;
}

inline QString describe(QQuickItem* item)
{
    const QString text = item->property("text").toString();
    return item->objectName() + QLatin1Char(' ') + item->metaObject()->className() +
           (text.isEmpty() ? QString() : QStringLiteral(" \"") + text + QLatin1Char('"'));
}

}  // namespace detail

// One line per part shown cut; empty when everything is whole. Texts named
// in mayBeElided may be shortened with an ellipsis.
inline std::string cutParts(QQuickWidget* view, const QStringList& mayBeElided = {})
{
    QStringList cut;
    const QRectF viewRect(QPointF(0, 0), QSizeF(view->size()));
    for (QQuickItem* i : visualItems(view->rootObject())) {
        if (!detail::shown(i))
            continue;
        QSizeF content;
        if (i->inherits("QQuickText")) {
            if (i->property("text").toString().isEmpty())
                continue;
            if (i->property("truncated").toBool() && !mayBeElided.contains(i->objectName()))
                cut << detail::describe(i) + QStringLiteral(": elided");
            content = QSizeF(i->property("contentWidth").toReal(), i->property("contentHeight").toReal());
        } else if (i->inherits("QQuickImage") && i->property("source").toUrl().scheme() == QLatin1String("qrc")) {
            content = QSizeF(i->property("paintedWidth").toReal(), i->property("paintedHeight").toReal());
        } else {
            continue;
        }
        const QRectF drawn = i->mapRectToScene(detail::alignedContent(i, content));
        const QRectF area = detail::drawableArea(i, viewRect).adjusted(-1, -1, 1, 1);
        if (!area.contains(drawn))
            cut << detail::describe(i) + QStringLiteral(": drawn at (%1, %2) %3 x %4, beyond (%5, %6) %7 x %8")
                                             .arg(drawn.x()).arg(drawn.y()).arg(drawn.width()).arg(drawn.height())
                                             .arg(area.x()).arg(area.y()).arg(area.width()).arg(area.height());
    }
    return cut.join(QLatin1Char('\n')).toStdString();
}

}  // namespace panel_test
