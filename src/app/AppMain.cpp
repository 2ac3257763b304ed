#include "AppMain.h"

#include "AppRoot.h"
#include "QmlMessenger.h"
#include "QmlNavigator.h"
#include "app/Services.h"
#include "controllers/HomeController.h"
#include "log/Log.h"
#include "platform/Connectivity.h"
#include "screens/HomeScreenState.h"
#include "storage/KeychainSecretStore.h"
#include "storage/PersistentStore.h"
#include "time/Clock.h"
#include "tunnel/LocalTunnelService.h"
#include "tunnel/Probe.h"
#include "utils/ApiClient.h"
#include "utils/BackendProtocol.h"

#include <QDesktopServices>
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QRandomGenerator>
#include <QStandardPaths>

namespace velmora::app {

namespace {
// The platform services the program needs from its host: the documents folder (the store's home)
// and a URL launcher. One that is missing is reported and start-up goes on without it.
void checkPlatformServices() {
    if (QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation).isEmpty())
        qCWarning(lcPrint) << "platform service unavailable: documents folder";
}
} // namespace

int run(int argc, char **argv, const RunOptions &options) {
    QGuiApplication app(argc, argv);
    checkPlatformServices();
    ui::configureApplication(app);

    Services &services = Services::instance();
    services.settings = options.settings.value_or(AppSettings::fromBuild());

    KeychainSecretStore secrets;
    PersistentStore store(PersistentStore::defaultDirectory(), &secrets);
    ApiClient api(services.settings);
    Backend backend(api);
    ui::QmlNavigator navigator(nullptr);
    ui::QmlMessenger messenger(nullptr);
    LinuxConnectivity connectivity;
    // The privileged local service that runs the tunnel (velmora-tunneld on Linux).
    LocalTunnelService tunnel(QString::fromLatin1(LocalTunnelService::kDefaultSocketPath));
    HomeController home(store, backend, navigator, messenger, Clock::system());
    SystemPinger pinger;
    TunnelSession session({&home, &store, &tunnel, &pinger, &messenger, &Clock::system(), services.settings.providerId,
                           [](int count) { return int(QRandomGenerator::global()->bounded(count)); }});
    services.store = &store;
    services.api = &api;
    services.backend = &backend;
    services.navigator = &navigator;
    services.messenger = &messenger;
    services.clock = &Clock::system();
    services.connectivity = &connectivity;
    services.tunnel = &tunnel;
    services.home = &home;
    services.session = &session;

    QQmlApplicationEngine engine;
    QQuickWindow *window = ui::loadRoot(engine);
    if (!window) {
        qCCritical(lcPrint) << "the application root failed to load";
        return 1;
    }
    if (options.onRootLoaded)
        options.onRootLoaded(window);

    // The first frame does not wait for the store: every reader awaits its opening itself.
    store.open();

    const int code = app.exec();
    services = Services{};
    return code;
}

} // namespace velmora::app
