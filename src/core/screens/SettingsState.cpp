/*
 * Backs the settings view with the e-mail address, the launch-at-login switch, the web pages and
 * log-out. start() launches readEmail(), which may finish later, and reads the switch at once.
 * toggleLaunchAtLogin() does not set the cached switch itself: it changes the system setting and
 * lets readLaunchAtLogin() fetch the outcome.
 */
#include "SettingsState.h"

#include "messages/Messenger.h"
#include "platform/Platform.h"
#include "platform/UrlLauncher.h"
#include "settings/AppSettings.h"
#include "storage/PersistentStore.h"
#include "storage/StoreKeys.h"

namespace velmora {

QString SettingsState::versionText() {
    return QStringLiteral("version ") + QLatin1String(kAppVersion);
}

SettingsState::~SettingsState() = default;

void SettingsState::start() {
    readEmail();
    readLaunchAtLogin();
}

StartAtLogin &SettingsState::startAtLogin() {
    // The platform object is made on first use and owned by m_platformStartAtLogin; a pointer set
    // beforehand is used instead.
    if (!m_startAtLogin) {
        m_platformStartAtLogin = platform::makeStartAtLogin();
        m_startAtLogin = m_platformStartAtLogin.get();
    }
    return *m_startAtLogin;
}

void SettingsState::readLaunchAtLogin() {
    const bool on = startAtLogin().enabled();
    if (on != m_launchAtLogin) {
        m_launchAtLogin = on;
        emit launchAtLoginChanged();
    }
}

void SettingsState::toggleLaunchAtLogin() {
    if (!context())
        return;
    // Flips the system's present state, not m_launchAtLogin, which may be out of date.
    const bool wanted = !startAtLogin().enabled();
    if (!startAtLogin().setEnabled(wanted))
        app().messenger().showCustomSnackBar(wanted ? QStringLiteral("Could not turn on launch at login")
                                                    : QStringLiteral("Could not turn off launch at login"));
    readLaunchAtLogin();
}

QCoro::Task<> SettingsState::readEmail() {
    const AliveGuard alive = m_lifetime.guard();
    // Taken before the wait, because the screen can be destroyed while the store opens.
    PersistentStore *store = &app().store();
    co_await store->open();
    if (!alive)
        co_return;
    // A missing key reads as empty, which equals the initial m_email, so nothing is signalled
    // then.
    const QString email = store->value(keys::email).value_or(QString());
    if (email != m_email) {
        m_email = email;
        emit emailChanged();
    }
}

void SettingsState::openPrivacy() {
    if (context())
        app().pages().open(WebPage::Privacy);
}

void SettingsState::openTerms() {
    if (context())
        app().pages().open(WebPage::Terms);
}

void SettingsState::openHelp() {
    if (context())
        app().pages().open(WebPage::Help);
}

void SettingsState::shareApp() {
    if (context())
        app().pages().open(WebPage::Home);
}

void SettingsState::logOut() {
    // The navigation below discards this screen; a press that still reaches it before then must
    // not stop the tunnel twice or navigate again.
    if (!context() || m_signedOut)
        return;
    m_signedOut = true;
    signOut(app());
}

} // namespace velmora
