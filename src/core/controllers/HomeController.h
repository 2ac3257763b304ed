#pragma once

#include "navigation/Screens.h"
#include "time/Clock.h"
#include "utils/BackendProtocol.h"

#include <QObject>
#include <QtQml/qqmlregistration.h>

#include <QCoroTask>

#include <memory>
#include <optional>

namespace velmora {

class PersistentStore;
class Navigator;
class Messenger;

// Refreshes the catalogue every 60 minutes and says "none" after each refresh, until destroyed.
class CatalogueRefreshStream : public QObject {
    Q_OBJECT
public:
    ~CatalogueRefreshStream() override;
signals:
    void item(const QString &text);

private:
    friend class HomeController;
    CatalogueRefreshStream(class HomeController &home, Clock &clock);
    void scheduleNext();

    HomeController &m_home;
    Clock &m_clock;
    Clock::TimerId m_timer = 0;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

// The state every screen shares: the server catalogue, the chosen and the closest location, the
// selected tab, and the account checks of a signed-in user. One instance for the whole run.
class HomeController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The one shared controller comes from App.home.")
    Q_PROPERTY(int countryIndex READ countryIndex WRITE setCountryIndex NOTIFY countryIndexChanged)
    Q_PROPERTY(int cityIndex READ cityIndex WRITE setCityIndex NOTIFY cityIndexChanged)
    Q_PROPERTY(int tabIndex READ tabIndex WRITE setTabIndex NOTIFY tabIndexChanged)
    Q_PROPERTY(int closestCountryIndex READ closestCountryIndex NOTIFY closestCountryIndexChanged)
    Q_PROPERTY(
        bool locationChanged READ locationChanged WRITE setLocationChanged NOTIFY locationChangedChanged)
    Q_PROPERTY(bool serverSelected READ serverSelected WRITE setServerSelected NOTIFY serverSelectedChanged)
    Q_PROPERTY(int closestCityIndex READ closestCityIndex NOTIFY closestCityIndexChanged)
public:
    static constexpr std::chrono::minutes kRefreshPeriod{60};

    HomeController(PersistentStore &store, Backend &backend, Navigator &navigator, Messenger &messenger,
                   Clock &clock, QObject *parent = nullptr);
    ~HomeController() override;

    int countryIndex() const { return m_countryIndex; }
    int cityIndex() const { return m_cityIndex; }
    int tabIndex() const { return m_tabIndex; }
    int closestCountryIndex() const { return m_closestCountryIndex; }
    const Catalogue &serverList() const { return m_serverList; }
    bool locationChanged() const { return m_locationChanged; }
    bool serverSelected() const { return m_serverSelected; }
    int closestCityIndex() const { return m_closestCityIndex; }
    bool refreshTimerRunning() const { return m_refreshTimer != 0; }

    void setCountryIndex(int value);
    void setCityIndex(int value);
    void setTabIndex(int value);
    void setClosestCountryIndex(int value);
    void setClosestCityIndex(int value);
    void setLocationChanged(bool value);
    void setServerSelected(bool value);

    // Catalogue: the cached copy first, then the backend's, then the closest location.
    QCoro::Task<> getServers(bool online, bool isRefresh = false);
    Q_INVOKABLE void startTimer();
    Q_INVOKABLE void stopTimer();
    Q_INVOKABLE void changeCountry(int country, int city);
    // Endless refresh stream of the locations list; destroy it to cancel.
    std::unique_ptr<CatalogueRefreshStream> checkList();

    // Account checks of the signed-in user.
    QCoro::Task<> getUser();
    QCoro::Task<> getUserInfo(bool online);
    QCoro::Task<> checkVerification();

    // Where the account check sends the user: the update screen, the activation screen, or nowhere.
    static std::optional<Screen> accountCheckDestination(const AuthAnswer &answer);

signals:
    void countryIndexChanged();
    void cityIndexChanged();
    void tabIndexChanged();
    void closestCountryIndexChanged();
    void serverListChanged();
    void locationChangedChanged();
    void serverSelectedChanged();
    void closestCityIndexChanged();

private:
    struct Fetched {
        std::optional<Catalogue> catalogue; // absent unless the answer was a list
        std::optional<ClosestServer> closest;
    };
    // The catalogue request, then the closest-server request. Static: it must not need `this`
    // after its first wait.
    static QCoro::Task<Fetched> fetchCatalogueAndClosest(Backend &backend);
    void assignServerList(Catalogue catalogue);
    void closestMatching(const std::optional<ClosestServer> &closest);
    void restoreClosest();
    // The cached catalogue text, decoded; absent when it is not a JSON list.
    static std::optional<Catalogue> decodeCached(const QString &text);
    // The account check request with the stored credentials. Static: it must not need `this` after
    // its first wait.
    static QCoro::Task<std::optional<AuthAnswer>> sendAccountCheck(PersistentStore &store, Backend &backend);
    QCoro::Task<> accountCheck(QString caller);

    PersistentStore &m_store;
    Backend &m_backend;
    Navigator &m_navigator;
    Messenger &m_messenger;
    Clock &m_clock;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);

    int m_countryIndex = 0;
    int m_cityIndex = 0;
    int m_tabIndex = 0;
    int m_closestCountryIndex = 0;
    Catalogue m_serverList;
    bool m_locationChanged = false;
    Clock::TimerId m_refreshTimer = 0;
    bool m_serverSelected = false;
    int m_closestCityIndex = 0;
};

} // namespace velmora
