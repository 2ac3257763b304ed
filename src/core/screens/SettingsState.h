#pragma once

#include "async/Async.h"
#include "screens/ScreenState.h"

#include <QString>
#include <QtQml/qqmlregistration.h>

#include <QCoroTask>

namespace velmora {

// The Settings tab: the signed-in account, the service's web pages and sign-out.
//
// Sign-out (ScreenState::signOut) stops the tunnel unless it is down, forgets the credentials and
// shows the sign-in screen alone at once; what waits for the tunnel service runs on the run's
// connection, because the navigation discards the shell and this screen meanwhile. The key pair, the
// tunnel address, the catalogue and the shared controller stay.
class SettingsState : public ScreenState {
    Q_OBJECT
    QML_ELEMENT
    // The stored e-mail address; empty when none is stored.
    Q_PROPERTY(QString email READ email NOTIFY emailChanged)
    // The version line at the bottom: "version 1.2.14".
    Q_PROPERTY(QString versionText READ versionText CONSTANT)
public:
    using ScreenState::ScreenState;

    QString email() const { return m_email; }
    static QString versionText();

    // "Privacy Policy", "Terms of Service", "Get Help", "Share App": the page in the browser; the
    // screen stays.
    Q_INVOKABLE void openPrivacy();
    Q_INVOKABLE void openTerms();
    Q_INVOKABLE void openHelp();
    Q_INVOKABLE void shareApp();
    // "Log Out", without confirmation. A second press on the same screen does nothing.
    Q_INVOKABLE void logOut();

signals:
    void emailChanged();

protected:
    void start() override;

private:
    QCoro::Task<> readEmail();

    Lifetime m_lifetime;
    QString m_email;
    bool m_signedOut = false;
};

} // namespace velmora
