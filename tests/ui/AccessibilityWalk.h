#pragma once

// What the view tests read of the accessibility tree, and the accessibility walk every saved
// picture goes through (UiRig::save).
#include <QAccessible>
#include <QCoreApplication>
#include <QImage>
#include <QPointer>
#include <QQuickItem>
#include <QQuickWindow>

#include <functional>

namespace velmora::test {

inline QString accessibleName(QObject *item) {
    QAccessibleInterface *iface = item ? QAccessible::queryAccessibleInterface(item) : nullptr;
    return iface ? iface->text(QAccessible::Name) : QString();
}

inline QAccessible::Role accessibleRole(QObject *item) {
    QAccessibleInterface *iface = item ? QAccessible::queryAccessibleInterface(item) : nullptr;
    return iface ? iface->role() : QAccessible::NoRole;
}

// An item's rectangle in window coordinates.
inline QRectF sceneRect(QQuickItem *item) {
    return item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
}

// The accessibility walk: over everything the window shows (the current screen, the tab bar,
// dialogs and popups in the overlay), each pressable or editable control
//  - has an accessible role and a name, and the name is its visible label: a button's text, a
//    labelled field's label (the `label` of the field around it) or, without one, its hint;
//    controls without a visible text (an icon button) only need a name;
//  - is reached by Tab, and Tab goes through the controls in reading order (top to bottom, left to
//    right within a line), starting anywhere and coming round;
//  - looks different when it has the keyboard focus (compared pixel by pixel with the same window
//    with the focus elsewhere).
// The walk reads the tree in the test's own process, where no accessibility bridge is on; Qt Quick
// does some things only for a bridge (it withholds a hidden field's name then), so what a screen
// reader gets is read by tests/desktop/test_screen_reader, over AT-SPI.
// `stated` lists controls (by accessible name) whose name differs from the visible text on purpose.
// Returns an empty list when all is well, else one line per fault. The focus is put back as it was.
inline QStringList accessibilityFaults(QQuickWindow *window, const QStringList &stated = {}) {
    QStringList faults;
    auto isEditable = [](QQuickItem *item) {
        return item->inherits("QQuickTextInput") || item->inherits("QQuickTextEdit");
    };
    auto isControl = [&](QQuickItem *item) {
        return item->inherits("QQuickAbstractButton") || isEditable(item) || item->activeFocusOnTab();
    };
    auto shown = [](QQuickItem *item) {
        for (QQuickItem *i = item; i; i = i->parentItem())
            if (!i->isVisible() || !i->isEnabled() || i->opacity() <= 0)
                return false;
        return item->width() > 0 && item->height() > 0;
    };
    auto describe = [](QQuickItem *item) {
        return QStringLiteral("%1 \"%2\" (%3)")
            .arg(QLatin1String(item->metaObject()->className()), accessibleName(item), item->objectName());
    };
    // An open popup or dialog is modal: the walk covers it alone.
    QQuickItem *root = window->contentItem();
    std::function<void(QQuickItem *)> findPopup = [&](QQuickItem *item) {
        for (QQuickItem *child : item->childItems()) {
            if (child->inherits("QQuickPopupItem") && child->isVisible())
                root = child;
            else
                findPopup(child);
        }
    };
    findPopup(window->contentItem());
    auto inside = [root](QQuickItem *item) {
        for (QQuickItem *i = item; i; i = i->parentItem())
            if (i == root)
                return true;
        return false;
    };
    // What a sighted user reads as the control's label.
    // A button: its own text (an icon button has none). A field: the label of the labelled field
    // around it, else its hint.
    auto visibleLabel = [&](QQuickItem *item) -> QString {
        if (!isEditable(item))
            return item->property("text").toString();
        for (QQuickItem *up = item->parentItem(); up && up != root; up = up->parentItem()) {
            const QVariant label = up->property("label");
            if (label.isValid() && label.typeId() == QMetaType::QString && !label.toString().isEmpty())
                return label.toString();
        }
        return item->property("placeholderText").toString();
    };

    // The controls on show, in the item tree.
    QList<QQuickItem *> controls;
    std::function<void(QQuickItem *)> walk = [&](QQuickItem *item) {
        if (!item->isVisible())
            return;
        if (isControl(item) && shown(item))
            controls << item;
        for (QQuickItem *child : item->childItems())
            walk(child);
    };
    walk(root);

    for (QQuickItem *control : controls) {
        const QAccessible::Role role = accessibleRole(control);
        const QString name = accessibleName(control);
        if (role == QAccessible::NoRole || role == QAccessible::Client)
            faults << QStringLiteral("no accessible role: ") + describe(control);
        if (name.trimmed().isEmpty()) {
            faults << QStringLiteral("no accessible name: ") + describe(control);
            continue;
        }
        const QString label = visibleLabel(control);
        if (!label.isEmpty() && label != name && !stated.contains(name))
            faults << QStringLiteral("name differs from the visible label \"%1\": ").arg(label) +
                          describe(control);
    }

    // The Tab chain, as Tab walks it, from the first control on show.
    QList<QQuickItem *> chain;
    if (!controls.isEmpty()) {
        QQuickItem *start = controls.first();
        QQuickItem *at = start->activeFocusOnTab() ? start : start->nextItemInFocusChain(true);
        for (int guard = 0; at && guard < 200 && !chain.contains(at); ++guard) {
            if (shown(at) && inside(at))
                chain << at;
            at = at->nextItemInFocusChain(true);
        }
    }
    for (QQuickItem *control : controls)
        if (!chain.contains(control))
            faults << QStringLiteral("not reached by Tab: ") + describe(control);
    // What of a control is in view: its rectangle within every clipping view around it. Controls
    // scrolled out of view are not read where they are (Tab brings them into view); the order is
    // checked among the controls in view, by the part that shows.
    auto visiblePart = [](QQuickItem *item) {
        QRectF rect = sceneRect(item);
        for (QQuickItem *up = item->parentItem(); up; up = up->parentItem())
            if (up->clip())
                rect &= sceneRect(up);
        return rect;
    };
    auto inView = [&](QQuickItem *item) { return !visiblePart(item).isEmpty(); };
    // Reading order: a control comes after another when it starts on a lower line, or on the same
    // line further right.
    auto before = [&](QQuickItem *a, QQuickItem *b) {
        const QRectF ra = visiblePart(a), rb = visiblePart(b);
        const bool sameLine = rb.center().y() > ra.top() && rb.center().y() < ra.bottom();
        const bool sameLineBack = ra.center().y() > rb.top() && ra.center().y() < rb.bottom();
        if (sameLine || sameLineBack)
            return ra.center().x() < rb.center().x();
        return ra.center().y() < rb.center().y();
    };
    QList<QQuickItem *> reading;
    for (QQuickItem *control : std::as_const(chain))
        if (inView(control))
            reading << control;
    if (reading.size() > 1) {
        const QList<QQuickItem *> &chain = reading;
        // Start from the first in reading order; Tab comes round from the last to it.
        qsizetype first = 0;
        for (qsizetype i = 1; i < chain.size(); ++i)
            if (before(chain[i], chain[first]))
                first = i;
        for (qsizetype k = 0; k + 1 < chain.size(); ++k) {
            QQuickItem *a = chain[(first + k) % chain.size()];
            QQuickItem *b = chain[(first + k + 1) % chain.size()];
            if (!before(a, b))
                faults << QStringLiteral("Tab goes against reading order: %1 then %2")
                              .arg(describe(a), describe(b));
        }
    }

    // A visible focus: the control's surroundings differ with and without the keyboard focus.
    QPointer<QQuickItem> previous = window->activeFocusItem();
    for (QQuickItem *control : chain) {
        // Focused as Tab does (a control already focused another way shows no keyboard focus yet).
        if (control->hasActiveFocus())
            control->setFocus(false);
        control->forceActiveFocus(Qt::TabFocusReason);
        QCoreApplication::processEvents();
        const QImage focused = window->grabWindow();
        // The focus elsewhere: on a control away from this one, or on none.
        const QRectF around = sceneRect(control).adjusted(-8, -8, 8, 8);
        QQuickItem *other = nullptr;
        for (QQuickItem *candidate : chain)
            if (!sceneRect(candidate).adjusted(-8, -8, 8, 8).intersects(around)) {
                other = candidate;
                break;
            }
        if (other)
            other->forceActiveFocus(Qt::TabFocusReason);
        else
            control->setFocus(false);
        QCoreApplication::processEvents();
        const QImage unfocused = window->grabWindow();
        const qreal dpr = focused.devicePixelRatio();
        const QRect area = QRectF(sceneRect(control).adjusted(-4, -4, 4, 4)).toAlignedRect();
        const QRect pixels(area.topLeft() * dpr, area.size() * dpr);
        if (focused.copy(pixels) == unfocused.copy(pixels))
            faults << QStringLiteral("no visible focus: ") + describe(control);
    }
    if (previous)
        previous->forceActiveFocus(Qt::OtherFocusReason);
    return faults;
}

} // namespace velmora::test
