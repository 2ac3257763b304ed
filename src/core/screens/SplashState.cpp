#include "SplashState.h"

#include "app/AppContext.h"
#include "controllers/HomeController.h"
#include "log/Log.h"
#include "navigation/Navigator.h"
#include "navigation/Screens.h"
#include "platform/Connectivity.h"
#include "storage/PersistentStore.h"
#include "storage/StoreKeys.h"
#include "tunnel/TunnelService.h"

#include <QStringList>

namespace velmora {

void SplashState::start() {
    m_complete = true;
    route();
}

void SplashState::setShown(bool shown) {
    // Once shown, the steps are under way: the window's later moves do not concern them.
    if (!shown || m_shown)
        return;
    m_shown = true;
    emit shownChanged();
    route();
}

void SplashState::route() {
    if (!m_complete || !m_shown || m_routed)
        return;
    m_routed = true;
    goTo(app());
}

QCoro::Task<bool> SplashState::_checkInternetConnection(Connectivity &connectivity) {
    const auto kinds = co_await connectivity.activeConnections();
    if (!kinds) {
        // A query that fails tells us nothing usable: behave as offline, the cached data still shows.
        qCWarning(lcLog) << "connectivity query failed; treating the network as unusable";
        co_return false;
    }
    QStringList names;
    for (ConnectionKind kind : *kinds)
        names << connectionKindText(kind);
    qCInfo(lcLog).noquote() << "[" + names.join(QStringLiteral(", ")) + "]";
    if (kinds->contains(ConnectionKind::None))
        co_return false;
    // A VPN alone may be our own tunnel with nothing under it.
    if (kinds->size() == 1 && kinds->first() == ConnectionKind::Vpn)
        co_return false;
    co_return true;
}

QCoro::Task<> SplashState::goTo(AppContext &app) {
    // Only the context's long-lived services from here on: the screen may be gone at any wait.
    AppContext *services = &app;
    const bool online = co_await _checkInternetConnection(services->connectivity());
    co_await services->home().getServers(online);
    co_await services->store().open();

    const auto onboard = services->store().value(keys::onboard);
    if (!onboard) {
        services->navigator().replaceAll(Screen::Onborading);
        co_return;
    }
    if (services->store().value(keys::logged) != QStringLiteral("true")) {
        services->navigator().replaceAll(Screen::SigninScreen, {{QStringLiteral("opensSignUp"), true}});
        co_return;
    }
    co_await services->home().getUserInfo(online);
    getStatus(*services);
}

QCoro::Task<> SplashState::getStatus(AppContext &app) {
    AppContext *services = &app;
    const QString name = QString::fromLatin1(TunnelService::kTunnelName);
    // The main shell opens whatever the tunnel service says, or fails to say.
    if (co_await services->tunnel().initialize(name, name)) {
        qCDebug(lcPrint) << "getting stage";
        const auto text = co_await services->tunnel().queryStage();
        if (!text)
            qCWarning(lcLog) << "the tunnel service did not report its stage";
        qCDebug(lcPrint).noquote() << "stage: " + tunnelStageName(tunnelStageFromQuery(text));
    } else {
        qCWarning(lcLog) << "the tunnel service could not be initialised";
    }
    services->navigator().replaceAll(Screen::BottomNavScreen);
}

} // namespace velmora
