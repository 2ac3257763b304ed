#pragma once

// The run's connection on the fakes, with a one-location catalogue (Berlin, Germany) and a key
// pair, driven by the home screen's state as its power button does.
#include "ControllerRig.h"
#include "screens/HomeScreenState.h"

namespace velmora::test {

const QString kCatalogue = QStringLiteral(
    R"([{"country_name":"Germany","country_code":"de","cities":[{"city_name":"Berlin","servers":[{"ip":"198.51.100.7","publickey":"xTIBA5rboUvnH4htodjb6e697QjLERt1NAB4mZqp8Dg="}]}]}])");

// The connection of a run (with a one-location catalogue and a key pair), the home screen's state
// that drives it as its power button does.
struct TunnelRig : ControllerRig {
    std::unique_ptr<HomeScreenState> screen;

    explicit TunnelRig(const QString &catalogue = kCatalogue) {
        clock.settleShortWaits = true;
        seed({{"private", "YAnz5TF+lXXJte14tji3zlMNq+hd2rYUIgJBgB3fBmk="},
              {"ip", "10.8.0.2"},
              {"servers", catalogue}});
        QCoro::waitFor(home->getServers(false));
        screen = std::make_unique<HomeScreenState>();
        screen->setContext(context.get());
        screen->componentComplete();
        settle();
    }
    bool shows(const char *status) {
        return runClock([&] { return screen->status() == QLatin1String(status); });
    }
    bool connectByPower() {
        pinger.script = {FakePinger::reply()};
        screen->power();
        if (!shows("connected"))
            return false;
        clock.settleShortWaits = false;
        return true;
    }
};

} // namespace velmora::test
