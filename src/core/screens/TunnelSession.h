#pragma once

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace velmora {

// What outlives every home screen: the endpoint port, "443" at every start of the program, toggled
// to "3075" and back after a probe run that failed through.
class TunnelSession : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The one tunnel session comes from App.session.")
    Q_PROPERTY(QString endpointPort READ endpointPort NOTIFY endpointPortChanged)
public:
    using QObject::QObject;
    QString endpointPort() const { return m_port; }
    void toggleEndpointPort();

signals:
    void endpointPortChanged();

private:
    QString m_port = QStringLiteral("443");
};

} // namespace velmora
