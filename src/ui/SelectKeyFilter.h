#pragma once

#include <QObject>

namespace velmora::ui {

// Turns the Select key into the activation key of the focused control (a Space press and release).
class SelectKeyFilter : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
};

} // namespace velmora::ui
