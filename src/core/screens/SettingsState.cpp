#include "SettingsState.h"

#include "controllers/HomeController.h"
#include "log/Log.h"
#include "platform/UrlLauncher.h"
#include "settings/AppSettings.h"
#include "storage/PersistentStore.h"
#include "storage/StoreKeys.h"
#include "tunnel/TunnelService.h"

namespace velmora {

QString SettingsState::versionText() {
    return QStringLiteral("version ") + QLatin1String(kAppVersion);
}

void SettingsState::start() {
    readEmail();
}

QCoro::Task<> SettingsState::readEmail() {
    const AliveGuard alive = m_lifetime.guard();
    PersistentStore *store = &app().store();
    co_await store->open();
    if (!alive)
        co_return;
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
    AppContext *services = context();
    checkStage(services);
    signOut(*services);
}

QCoro::Task<> SettingsState::checkStage(AppContext *app) {
    AppContext *services = app;
    qCDebug(lcPrint) << "getting stage";
    const auto text = co_await services->tunnel().queryStage();
    if (!text)
        qCWarning(lcLog) << "the tunnel service did not report its stage";
    const TunnelStage stage = tunnelStageFromQuery(text);
    qCDebug(lcPrint).noquote() << "stage: " + tunnelStageName(stage);
    // Only a connected tunnel is stopped; one still connecting or going down is left alone.
    if (stage == TunnelStage::connected)
        co_await disconnect(services);
}

QCoro::Task<> SettingsState::disconnect(AppContext *app) {
    AppContext *services = app;
    co_await services->store().open();
    services->store().remove(keys::index);
    services->home().stopTimer();
    services->tunnel().stop();
}

} // namespace velmora
