#pragma once

#include "screens/ScreenState.h"
#include "tunnel/TunnelConnection.h"
#include "utils/BackendProtocol.h"

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace velmora {

// The home screen: draws the run's one TunnelConnection (the pill, the server card, the power
// button) and forwards the power button to it. One instance per home screen, created with its view
// and destroyed with it; the connection, its intent and whatever it is doing outlive the screen.
// Opening the screen runs the connection's start-up steps (adopting a running tunnel, acting on a
// location chosen on the Locations tab); discarding it is the connection's tear-down.
class HomeScreenState : public ScreenState {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString status READ status NOTIFY statusChanged)
    // The power button connects (rather than disconnects) in this status.
    Q_PROPERTY(bool canConnect READ canConnect NOTIFY statusChanged)
    Q_PROPERTY(QString name READ name CONSTANT)
    Q_PROPERTY(bool foundConnected READ foundConnected NOTIFY foundConnectedChanged)
    Q_PROPERTY(bool probeSucceeded READ probeSucceeded NOTIFY probeSucceededChanged)
    Q_PROPERTY(int serverIndex READ serverIndex NOTIFY serverIndexChanged)
    // The status pill: the status with its first letter in upper case and the rest in lower case,
    // and its colour.
    Q_PROPERTY(QString statusLabel READ statusLabel NOTIFY statusChanged)
    Q_PROPERTY(velmora::HomeScreenState::Tone tone READ tone NOTIFY statusChanged)
    // The server card (see ServerCard).
    Q_PROPERTY(bool cardShown READ cardShown NOTIFY cardChanged)
    Q_PROPERTY(QString cardFlag READ cardFlag NOTIFY cardChanged)
    Q_PROPERTY(QString cardCountry READ cardCountry NOTIFY cardChanged)
    Q_PROPERTY(QString cardCity READ cardCity NOTIFY cardChanged)
    Q_PROPERTY(QString cardAddress READ cardAddress NOTIFY cardChanged)
public:
    using Status = TunnelConnection::Status;
    // The exact text shown for a status.
    static QString statusText(Status status) { return TunnelConnection::statusText(status); }
    // Green while connected, orange while connecting, red otherwise.
    enum class Tone { Green, Orange, Red };
    Q_ENUM(Tone)

    // What the server card shows: nothing (60 high empty space) until a location is chosen; then the
    // chosen country's flag code and name, the city's name and "IP <address> : <port>". With an
    // empty catalogue, or indexes that address no entry of it, the card's placeholder texts and no
    // flag.
    struct ServerCard {
        bool shown = false;
        QString flag;
        QString country;
        QString city;
        QString address;
        friend bool operator==(const ServerCard &, const ServerCard &) = default;
    };
    static ServerCard serverCard(const Catalogue &catalogue, bool selected, int country, int city, int server,
                                 const QString &port);

    static constexpr int kProbeAttempts = TunnelConnection::kProbeAttempts;

    explicit HomeScreenState(QObject *parent = nullptr);
    // The tear-down.
    ~HomeScreenState() override;

    QString status() const { return statusText(statusCode()); }
    Status statusCode() const;
    bool canConnect() const;
    QString name() const { return m_name; }
    bool foundConnected() const;
    bool probeSucceeded() const;
    int serverIndex() const;
    QString statusLabel() const;
    Tone tone() const;
    bool cardShown() const { return m_card.shown; }
    QString cardFlag() const { return m_card.flag; }
    QString cardCountry() const { return m_card.country; }
    QString cardCity() const { return m_card.city; }
    QString cardAddress() const { return m_card.address; }

    // The power button.
    Q_INVOKABLE void power();
    // The server card and "Choose Server": the main shell's Locations tab.
    Q_INVOKABLE void chooseServer();

signals:
    void statusChanged();
    void foundConnectedChanged();
    void probeSucceededChanged();
    void serverIndexChanged();
    void cardChanged();

protected:
    // The start-up steps.
    void start() override;

private:
    void updateCard();
    TunnelConnection *connection() const;

    QString m_name;
    ServerCard m_card;
};

} // namespace velmora
