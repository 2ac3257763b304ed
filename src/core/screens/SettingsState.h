#pragma once

#include "async/Async.h"
#include "platform/StartAtLogin.h"
#include "screens/ScreenState.h"

#include <QString>
#include <QtQml/qqmlregistration.h>

#include <QCoroTask>

#include <memory>

namespace velmora {

// The Settings tab: the signed-in account, the service's web pages and sign-out.
//
// Sign-out (ScreenState::signOut) stops the tunnel unless it is down, forgets the credentials and
// shows the sign-in screen alone at once; what waits for the tunnel service runs on the run's
// connection, because the navigation discards the shell and this screen meanwhile. The key pair, the
// tunnel address, the catalogue and the shared controller stay.
//
// "Launch at login" shows and flips whether the system starts the client (minimised) when the user
// logs in; what the switch shows is what the system has, read when the screen opens and after each
// change.
class SettingsState : public ScreenState {
    Q_OBJECT
    QML_ELEMENT
    // The stored e-mail address; empty when none is stored.
    Q_PROPERTY(QString email READ email NOTIFY emailChanged)
    // The version line at the bottom: "version 1.2.14".
    Q_PROPERTY(QString versionText READ versionText CONSTANT)
    Q_PROPERTY(bool launchAtLogin READ launchAtLogin NOTIFY launchAtLoginChanged)
public:
    using ScreenState::ScreenState;
    ~SettingsState() override;

    QString email() const { return m_email; }
    static QString versionText();
    bool launchAtLogin() const { return m_launchAtLogin; }

    // What "Launch at login" acts on: the platform's own unless set (tests set a stand-in before
    // the context). Not owned.
    void setStartAtLogin(StartAtLogin *startAtLogin) { m_startAtLogin = startAtLogin; }

    // "Privacy Policy", "Terms of Service", "Get Help", "Share App": the page in the browser; the
    // screen stays.
    Q_INVOKABLE void openPrivacy();
    Q_INVOKABLE void openTerms();
    Q_INVOKABLE void openHelp();
    Q_INVOKABLE void shareApp();
    // "Log Out", without confirmation. A second press on the same screen does nothing.
    Q_INVOKABLE void logOut();
    // "Launch at login": turns the start at login on when it is off and off when it is on. When the
    // system refuses, the message bar says so and the switch stays as the system has it.
    Q_INVOKABLE void toggleLaunchAtLogin();

signals:
    void emailChanged();
    void launchAtLoginChanged();

protected:
    void start() override;

private:
    QCoro::Task<> readEmail();
    StartAtLogin &startAtLogin();
    void readLaunchAtLogin();

    Lifetime m_lifetime;
    QString m_email;
    bool m_signedOut = false;
    StartAtLogin *m_startAtLogin = nullptr;
    std::unique_ptr<StartAtLogin> m_platformStartAtLogin;
    bool m_launchAtLogin = false;
};

} // namespace velmora
