/*
 * Gives QML the shared HomeController and starts the splash's routing. Both look in Services at
 * the moment of the call, and routing begins only when all five pointers it passes on are set.
 */
#include "AppBridge.h"

#include "app/Services.h"
#include "controllers/HomeController.h"
#include "log/Log.h"
#include "screens/SplashState.h"

namespace velmora::ui {

AppBridge::AppBridge(QObject *parent) : QObject(parent) {}

QObject *AppBridge::home() const { return Services::instance().home; }

void AppBridge::startSplash() {
    const Services &s = Services::instance();
    if (!s.home || !s.store || !s.navigator || !s.connectivity || !s.tunnel) {
        qCWarning(lcLog) << "start-up routing skipped: the services are not set up";
        return;
    }
    SplashState::goTo({s.home, s.store, s.navigator, s.connectivity, s.tunnel});
}

} // namespace velmora::ui
