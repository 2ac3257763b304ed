#include "AppMain.h"

#include "AppRoot.h"
#include "DesktopPlatform.h"
#include "FirstFrame.h"
#include "QmlMessenger.h"
#include "QmlNavigator.h"
#include "app/AppContext.h"
#include "controllers/AuthController.h"
#include "controllers/HomeController.h"
#include "log/Log.h"
#include "platform/Lifecycle.h"
#include "platform/Platform.h"
#include "platform/SingleInstance.h"
#include "platform/TrayIcon.h"
#include "platform/TrayState.h"
#include "platform/TrayWindow.h"
#include "platform/TunnelNotices.h"
#include "platform/UrlLauncher.h"
#include "screens/HomeScreenState.h"
#include "storage/KeychainSecretStore.h"
#include "storage/PersistentStore.h"
#include "time/Clock.h"
#include "tunnel/LocalTunnelService.h"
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

struct Client::Parts {
    Parts(const AppSettings &settings, const ClientPlaces &places)
        : settings(settings), secrets(places.secrets ? places.secrets : &keychain),
          store(places.storeDirectory.isEmpty() ? PersistentStore::defaultDirectory() : places.storeDirectory,
                secrets),
          api(settings), backend(api),
          tunnel(places.tunnelSocket.isEmpty() ? QString::fromLatin1(LocalTunnelService::kDefaultSocketPath)
                                               : places.tunnelSocket),
          pages(settings, launcher), home(store, backend, navigator, messenger, Clock::system()),
          auth([this] { return new AuthController(store, backend, navigator, messenger); }),
          host(platform::makeHostServices()),
          context({settings, &store, &backend, &navigator, &messenger, &Clock::system(),
                   host.connectivity.get(), &tunnel, host.pinger.get(),
                   [](int count) { return int(QRandomGenerator::global()->bounded(count)); }, &pages,
                   &lifecycle, &home, &connection, &auth}),
          notices(connection, *host.notifier, [this] { return TunnelNotices::location(home); }),
          tray(context), trayIcon(platform::makeTrayIcon(tray)) {
        // Signed in or out is what the store says each time the whole stack is replaced: every
        // sign-in and sign-out ends with such a move, after its store change.
        const auto feedSignedIn = [this] {
            tray.setSignedIn(store.value(keys::logged) == QLatin1String("true"));
        };
        QObject::connect(&store, &PersistentStore::opened, &tray, feedSignedIn);
        QObject::connect(&navigator, &ui::QmlNavigator::replaceAllRequested, &tray, feedSignedIn);
    }

    // The run's services, in the order they depend on each other; the engine, declared last, goes
    // first.
    AppSettings settings;
    KeychainSecretStore keychain;
    SecretStore *secrets;
    PersistentStore store;
    ApiClient api;
    Backend backend;
    ui::QmlNavigator navigator{nullptr};
    ui::QmlMessenger messenger{nullptr};
    // The privileged local service that runs the tunnel (velmora-tunneld on Linux).
    LocalTunnelService tunnel;
    ui::DesktopUrlLauncher launcher;
    WebPages pages;
    WindowLifecycleTracker lifecycle;
    HomeController home;
    TunnelConnection connection;
    AuthControllerRegistry auth;
    // Connectivity, the ping probe and the desktop's notifications, from this system's folder.
    platform::HostServices host;
    AppContext context;
    // The desktop hears of the tunnel coming up, going down and getting lost.
    TunnelNotices notices;
    // The tray icon: the state, its menu and the window beside it.
    TrayState tray;
    std::unique_ptr<TrayIcon> trayIcon;
    QQmlApplicationEngine engine;
    QQuickWindow *window = nullptr;
    // The window's first frame, or its start minimised: the store waits for it.
    ui::FirstFrameGate firstFrame;
    // Goes before the window the engine holds.
    std::unique_ptr<TrayWindow> trayWindow;
};

Client::Client(const AppSettings &settings, const ClientPlaces &places)
    : m_parts(std::make_unique<Parts>(settings, places)) {
    m_parts->context.attach(m_parts->engine);
    m_parts->window = ui::loadRoot(m_parts->engine);
    if (m_parts->window) {
        ui::feedLifecycle(*m_parts->window, m_parts->lifecycle);
        m_parts->firstFrame.watch(m_parts->window);
    }
}

Client::~Client() = default;

QQuickWindow *Client::window() const {
    return m_parts->window;
}

void Client::keepInTray(bool startedMinimized) {
    Parts &parts = *m_parts;
    if (!parts.window || parts.trayWindow)
        return;
    parts.trayWindow =
        std::make_unique<TrayWindow>(*parts.window, parts.tray, *parts.trayIcon, startedMinimized);
    // Quit ends the program; the tunnel is the service's, and the next start adopts it.
    QObject::connect(&parts.tray, &TrayState::quitRequested, qApp, &QCoreApplication::quit,
                     Qt::QueuedConnection);
}

void Client::start() {
    Parts &parts = *m_parts;
    if (parts.firstFrame.passed() || !parts.window) {
        parts.store.open();
        return;
    }
    QObject::connect(
        &parts.firstFrame, &ui::FirstFrameGate::passedChanged, &parts.store, [&parts] { parts.store.open(); },
        Qt::SingleShotConnection);
}

int run(int argc, char **argv, const RunOptions &options) {
    QGuiApplication app(argc, argv);
    checkPlatformServices();
    ui::configureApplication(app);

    // One client per user session: a second launch brings the first one's window back and ends.
    // When neither can be arranged (no runtime folder), this client runs on its own.
    SingleInstance instance(platform::instanceSocketPath());
    if (instance.claim() == SingleInstance::Claim::HandedOver) {
        qCInfo(lcLog) << "another client runs; it was asked to show its window";
        return 0;
    }
    // Started at login: the window starts minimised.
    const bool minimized = app.arguments().contains(QStringLiteral("--minimized"));

    Client client(options.settings.value_or(AppSettings::fromBuild()));
    QQuickWindow *window = client.window();
    if (!window) {
        qCCritical(lcPrint) << "the application root failed to load";
        return 1;
    }
    if (minimized)
        window->showMinimized();
    client.keepInTray(minimized);
    QObject::connect(&instance, &SingleInstance::activationRequested, window, [window] {
        qCInfo(lcLog) << "showing the window at another launch's request";
        TrayWindow::bringUp(*window);
    });
    if (options.onRootLoaded)
        options.onRootLoaded(window);
    client.start();
    return app.exec();
}

} // namespace velmora::app
