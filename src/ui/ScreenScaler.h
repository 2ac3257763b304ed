#pragma once

#include <QObject>
#include <QtQml/qqmlregistration.h>

class QQmlEngine;
class QJSEngine;

namespace velmora::ui {

// Lays screens out against the 393 x 852 design canvas: a length in design width units is
// multiplied by `wf`, one in design height units by `hf`, a font size by `spf`.
class ScreenScaler : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(Scaler)
    QML_SINGLETON
    Q_PROPERTY(qreal windowWidth READ windowWidth WRITE setWindowWidth NOTIFY sizeChanged)
    Q_PROPERTY(qreal windowHeight READ windowHeight WRITE setWindowHeight NOTIFY sizeChanged)
    Q_PROPERTY(qreal wf READ wf NOTIFY sizeChanged)
    Q_PROPERTY(qreal hf READ hf NOTIFY sizeChanged)
    Q_PROPERTY(qreal spf READ spf NOTIFY sizeChanged)
    Q_PROPERTY(qreal designWidth READ designWidthValue CONSTANT)
    Q_PROPERTY(qreal designHeight READ designHeightValue CONSTANT)
public:
    static constexpr qreal designWidth = 393;
    static constexpr qreal designHeight = 852;

    using QObject::QObject;
    static ScreenScaler *create(QQmlEngine *, QJSEngine *) { return new ScreenScaler; }

    qreal windowWidth() const { return m_width; }
    qreal windowHeight() const { return m_height; }
    void setWindowWidth(qreal width);
    void setWindowHeight(qreal height);
    qreal wf() const { return m_width / designWidth; }
    qreal hf() const { return m_height / designHeight; }
    qreal spf() const { return wf(); }
    static qreal designWidthValue() { return designWidth; }
    static qreal designHeightValue() { return designHeight; }

signals:
    void sizeChanged();

private:
    qreal m_width = designWidth;
    qreal m_height = designHeight;
};

} // namespace velmora::ui
