#include "AppMain.h"

#include "AppRoot.h"
#include "DesktopPlatform.h"
#include "QmlMessenger.h"
#include "QmlNavigator.h"
#include "app/AppContext.h"
#include "controllers/AuthController.h"
#include "controllers/HomeController.h"
#include "log/Log.h"
#include "platform/Connectivity.h"
#include "platform/Lifecycle.h"
#include "platform/UrlLauncher.h"
#include "screens/HomeScreenState.h"
#include "storage/KeychainSecretStore.h"
#include "storage/PersistentStore.h"
#include "time/Clock.h"
#include "tunnel/LocalTunnelService.h"
#include "tunnel/Probe.h"
#include "utils/ApiClient.h"
#include "utils/BackendProtocol.h"

#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QtQml/qqmlextensionplugin.h>

// The two QML modules are static; whoever starts the program gets both.
Q_IMPORT_QML_PLUGIN(VelmoraPlugin)
Q_IMPORT_QML_PLUGIN(Velmora_CorePlugin)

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

    const AppSettings settings = options.settings.value_or(AppSettings::fromBuild());

    // The run's services, in the order they depend on each other; each lives until run() returns.
    KeychainSecretStore secrets;
    PersistentStore store(PersistentStore::defaultDirectory(), &secrets);
    ApiClient api(settings);
    Backend backend(api);
    ui::QmlNavigator navigator(nullptr);
    ui::QmlMessenger messenger(nullptr);
    LinuxConnectivity connectivity;
    // The privileged local service that runs the tunnel (velmora-tunneld on Linux).
    LocalTunnelService tunnel(QString::fromLatin1(LocalTunnelService::kDefaultSocketPath));
    SystemPinger pinger;
    ui::DesktopUrlLauncher launcher;
    WebPages pages(settings, launcher);
    WindowLifecycleTracker lifecycle;
    HomeController home(store, backend, navigator, messenger, Clock::system());
    TunnelSession session;
    AuthControllerRegistry auth([&] { return new AuthController(store, backend, navigator, messenger); });

    AppContext context({settings, &store, &backend, &navigator, &messenger, &Clock::system(), &connectivity,
                        &tunnel, &pinger,
                        [](int count) { return int(QRandomGenerator::global()->bounded(count)); }, &pages,
                        &lifecycle, &home, &session, &auth});

    QQmlApplicationEngine engine;
    context.attach(engine);
    QQuickWindow *window = ui::loadRoot(engine);
    if (!window) {
        qCCritical(lcPrint) << "the application root failed to load";
        return 1;
    }
    ui::feedLifecycle(*window, lifecycle);
    if (options.onRootLoaded)
        options.onRootLoaded(window);

    // The first frame does not wait for the store: every reader awaits its opening itself.
    store.open();

    return app.exec();
}

} // namespace velmora::app
