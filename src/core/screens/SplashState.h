#pragma once

#include <QCoroTask>

namespace velmora {

class HomeController;
class PersistentStore;
class Navigator;
class Connectivity;
class TunnelService;

// The first screen's work: is the network usable, load the catalogue, then send the user on —
// onboarding, sign-in, or (through the account refresh and a first word with the tunnel service)
// the main shell. Every route replaces the whole navigation stack.
//
// The routing outlives the screen: the account refresh may replace the stack (and so close the
// splash) before the tunnel check runs, which still opens the main shell. So the sequence holds
// only the long-lived services, never the screen's state.
class SplashState {
public:
    struct Services {
        HomeController *home;
        PersistentStore *store;
        Navigator *navigator;
        Connectivity *connectivity;
        TunnelService *tunnel;
    };

    // The steps. The screen starts goTo() when it is created and does not wait for it.
    static QCoro::Task<bool> _checkInternetConnection(Connectivity *connectivity);
    static QCoro::Task<> goTo(Services services);
    static QCoro::Task<> getStatus(Services services);
};

} // namespace velmora
