#pragma once

#include "settings/AppSettings.h"

namespace velmora {

class PersistentStore;
class ApiClient;
class Backend;
class Navigator;
class Messenger;
class Clock;
class Connectivity;
class TunnelService;
class HomeController;
class TunnelSession;

// The process-wide objects every screen and controller shares, set up once by the entry point
// (or by a test) before the first screen is built. Nothing here owns them.
struct Services {
    AppSettings settings;
    PersistentStore *store = nullptr;
    ApiClient *api = nullptr;
    Backend *backend = nullptr;
    Navigator *navigator = nullptr;
    Messenger *messenger = nullptr;
    Clock *clock = nullptr;
    Connectivity *connectivity = nullptr;
    TunnelService *tunnel = nullptr;
    // The one shared controller of the run.
    HomeController *home = nullptr;
    // What the home screens share across their lifetimes: the endpoint port and the tunnel services.
    TunnelSession *session = nullptr;

    static Services &instance();
};

} // namespace velmora
