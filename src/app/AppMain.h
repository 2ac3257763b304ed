#pragma once

#include "settings/AppSettings.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>

class QQuickWindow;

namespace velmora {
class SecretStore;
}

namespace velmora::app {

// Where a client keeps its state and finds the tunnel service; the product uses the defaults.
struct ClientPlaces {
    QString storeDirectory;    // empty: the documents folder
    QString tunnelSocket;      // empty: the service's standard socket
    SecretStore *secrets = {}; // null: the platform's secret storage
};

// One run of the client inside an existing QGuiApplication (configured with
// ui::configureApplication): its services, in the order they depend on each other, the QML engine
// and the root window. Destroying it takes the window down first, then the services.
class Client {
public:
    explicit Client(const AppSettings &settings, const ClientPlaces &places = {});
    ~Client();
    Client(const Client &) = delete;
    Client &operator=(const Client &) = delete;

    // The root window, or null when the root failed to load.
    QQuickWindow *window() const;
    // Puts the window beside the tray icon: close to the tray, Show window, Quit (started
    // minimised: to the tray once one shows the icon).
    void keepInTray(bool startedMinimized);
    // Opens the store once the window has drawn its first frame (or was minimised before it): the
    // store's file and the secret storage behind it are nothing the splash shows. Every reader
    // awaits its opening.
    void start();

private:
    struct Parts;
    std::unique_ptr<Parts> m_parts;
};

// What a benchmark may change about a run; the product passes nothing.
struct RunOptions {
    // Called once the root is loaded, so the start-up benchmark can watch the first frame.
    std::function<void(QQuickWindow *)> onRootLoaded;
    // In place of the compiled-in settings (a benchmark measuring a deployment with an extra CA).
    std::optional<AppSettings> settings;
};

// The whole start-up: toolkit, services, store, root.
int run(int argc, char **argv, const RunOptions &options = {});

} // namespace velmora::app
