#pragma once

#include "controllers/HomeController.h"
#include "settings/AppSettings.h"
#include "tunnel/TunnelConnection.h"

#include <QObject>
#include <QtQml/qqmlregistration.h>

#include <functional>

class QQmlEngine;
class QJSEngine;

namespace velmora {

class PersistentStore;
class Backend;
class Navigator;
class Messenger;
class Clock;
class Connectivity;
class TunnelService;
class Pinger;
class WebPages;
class Lifecycle;
class AuthControllerRegistry;

// The process-wide services, built once by the entry point (and by each test rig) and handed to
// every screen state. It owns nothing (it attaches the connection to the other services when built): whoever
// builds it keeps the services alive for as long as the context, and the context alive for as long as any
// screen. There is no global instance: QML reaches the context of its own engine through the `App` singleton
// (see attach()).
class AppContext : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(App)
    QML_SINGLETON
    Q_PROPERTY(velmora::HomeController *home READ homePointer CONSTANT)
    Q_PROPERTY(velmora::TunnelConnection *connection READ connectionPointer CONSTANT)
public:
    struct Services {
        AppSettings settings;
        PersistentStore *store = nullptr;
        Backend *backend = nullptr;
        Navigator *navigator = nullptr;
        Messenger *messenger = nullptr;
        Clock *clock = nullptr;
        Connectivity *connectivity = nullptr;
        TunnelService *tunnel = nullptr;
        Pinger *pinger = nullptr;
        // A server position in [0, count): uniformly random in production.
        std::function<int(int count)> pick;
        WebPages *pages = nullptr;
        Lifecycle *lifecycle = nullptr;
        // The one shared controller of the run.
        HomeController *home = nullptr;
        // The run's one connection: the user's intent for the tunnel, the start-and-probe runs, the
        // retries, the endpoint port. The context attaches it to the services above.
        TunnelConnection *connection = nullptr;
        AuthControllerRegistry *auth = nullptr;
    };

    explicit AppContext(Services services, QObject *parent = nullptr);

    // Makes this context the one that QML in `engine` gets as `App`. Call before loading anything.
    void attach(QQmlEngine &engine);
    static AppContext *create(QQmlEngine *engine, QJSEngine *);

    const AppSettings &settings() const { return m_s.settings; }
    PersistentStore &store() const { return *m_s.store; }
    Backend &backend() const { return *m_s.backend; }
    Navigator &navigator() const { return *m_s.navigator; }
    Messenger &messenger() const { return *m_s.messenger; }
    Clock &clock() const { return *m_s.clock; }
    Connectivity &connectivity() const { return *m_s.connectivity; }
    TunnelService &tunnel() const { return *m_s.tunnel; }
    Pinger &pinger() const { return *m_s.pinger; }
    int pick(int count) const { return m_s.pick(count); }
    const WebPages &pages() const { return *m_s.pages; }
    Lifecycle &lifecycle() const { return *m_s.lifecycle; }
    HomeController &home() const { return *m_s.home; }
    TunnelConnection &connection() const { return *m_s.connection; }
    AuthControllerRegistry &auth() const { return *m_s.auth; }

    // The review dialog's "Yes": the website's base page in the system's browser, not waited for.
    Q_INVOKABLE void openWebsite() const;

    HomeController *homePointer() const { return m_s.home; }
    TunnelConnection *connectionPointer() const { return m_s.connection; }

private:
    Services m_s;
};

} // namespace velmora
