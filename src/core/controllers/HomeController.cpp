/*
 * Keeps the server list, the chosen and closest locations and the tab index, and checks the stored
 * account with the backend. getServers shows the cached catalogue first, then replaces it with a
 * fetched one, stores that and sets the closest indexes; the controller's own timer and
 * CatalogueRefreshStream both run it. The account checks read the stored credentials, ask the
 * backend, then move the navigator or show a message. These are coroutines that can resume after
 * their object is gone, so those using members after a wait hold a copy of the m_alive flag and
 * test it first.
 */
#include "HomeController.h"

#include "log/Log.h"
#include "messages/Messenger.h"
#include "messages/Texts.h"
#include "navigation/Navigator.h"
#include "storage/PersistentStore.h"
#include "storage/StoreKeys.h"
#include "utils/KeyProvisioning.h"

#include <thread>

namespace velmora {

// --- the refresh stream of the locations list ---

CatalogueRefreshStream::CatalogueRefreshStream(HomeController &home, Clock &clock)
    : m_home(home), m_clock(clock) {
    scheduleNext();
}

// The flag stops a refresh that is already waiting, while cancelling the timer stops one that has
// not begun.
CatalogueRefreshStream::~CatalogueRefreshStream() {
    *m_alive = false;
    if (m_timer)
        m_clock.cancel(m_timer);
}

// The next wait starts only once a refresh has ended, so refreshes of one stream never overlap: if
// one takes 2 minutes, the next begins 62 minutes after it began.
void CatalogueRefreshStream::scheduleNext() {
    m_timer = m_clock.startTimer(HomeController::kRefreshPeriod, false, [this] {
        // This timer has fired, so its id is cleared and the destructor will not cancel it while
        // the refresh runs.
        m_timer = 0;
        // The coroutine takes its state as parameters, which are copied into its frame; captures
        // would live in the lambda object, which is gone by the time the coroutine resumes.
        [](CatalogueRefreshStream *self, std::shared_ptr<bool> alive) -> QCoro::Task<> {
            co_await self->m_home.getServers(true, true);
            if (!*alive)
                co_return; // cancelled while refreshing: no item, no further refresh
            emit self->item(QStringLiteral("none"));
            // Tested again because a slot connected to item may have destroyed the stream.
            if (*alive)
                self->scheduleNext();
        }(this, m_alive);
    });
}

// --- HomeController ---

HomeController::HomeController(PersistentStore &store, Backend &backend, Navigator &navigator,
                               Messenger &messenger, Clock &clock, QObject *parent)
    : QObject(parent), m_store(store), m_backend(backend), m_navigator(navigator), m_messenger(messenger),
      m_clock(clock) {}

HomeController::~HomeController() {
    *m_alive = false;
    stopTimer();
}

// Setting an equal value emits nothing, which keeps property bindings from re-evaluating without
// need.
#define VELMORA_SETTER(Name, member, signal)                                                                 \
    void HomeController::Name(decltype(member) value) {                                                      \
        if (member == value)                                                                                 \
            return;                                                                                          \
        member = value;                                                                                      \
        emit signal();                                                                                       \
    }
VELMORA_SETTER(setCountryIndex, m_countryIndex, countryIndexChanged)
VELMORA_SETTER(setCityIndex, m_cityIndex, cityIndexChanged)
VELMORA_SETTER(setTabIndex, m_tabIndex, tabIndexChanged)
VELMORA_SETTER(setClosestCountryIndex, m_closestCountryIndex, closestCountryIndexChanged)
VELMORA_SETTER(setClosestCityIndex, m_closestCityIndex, closestCityIndexChanged)
VELMORA_SETTER(setLocationChanged, m_locationChanged, locationChangedChanged)
VELMORA_SETTER(setServerSelected, m_serverSelected, serverSelectedChanged)
#undef VELMORA_SETTER

void HomeController::assignServerList(Catalogue catalogue) {
    // Every assignment is a new list, even with equal content, so watchers always hear of it.
    m_serverList = std::move(catalogue);
    emit serverListChanged();
}

std::optional<Catalogue> HomeController::decodeCached(const QString &text) {
    // Compared with the number of UTF-16 units, not bytes: 262144 units take 512 KiB in memory.
    constexpr qsizetype kLargeList = 256 * 1024;
    if (text.size() < kLargeList)
        return readCatalogueText(text);
    // Reading a large list passes through several times its size in small pieces (the JSON
    // document), which, freed among the pieces kept, would stay counted against the program. Read on
    // a thread of its own, they come from that thread's heap where the allocator keeps one per thread
    // (glibc), which gives them back once freed; what is kept is copied out here, after the read.
    std::optional<Catalogue> read;
    // The join blocks the caller until the read is done, which is what lets the thread use text
    // and read by reference.
    std::thread([&] { read = readCatalogueText(text); }).join();
    if (read)
        read = deepCopy(*read);
    return read;
}

// The closest server is requested even when the catalogue is absent; getServers then drops both.
// The backend must outlive the wait.
QCoro::Task<HomeController::Fetched> HomeController::fetchCatalogueAndClosest(Backend &backend) {
    // One after the other: the closest location only means something against a catalogue.
    Fetched fetched;
    fetched.catalogue = co_await backend.fetchCatalogue();
    fetched.closest = co_await backend.fetchClosestServer();
    co_return fetched;
}

QCoro::Task<> HomeController::getServers(bool online, bool isRefresh) {
    // Copied before the first wait, because afterwards even reading m_alive through this could
    // touch a destroyed object.
    auto alive = m_alive;
    co_await m_store.open();
    if (!*alive)
        co_return;
    const std::optional<QString> cached = m_store.value(keys::servers);

    if (cached) {
        if (online) {
            if (auto list = decodeCached(*cached))
                assignServerList(std::move(*list));
            else
                qCWarning(lcLog) << "the cached catalogue is not a list; keeping the one shown";
            qCInfo(lcLog) << "read local";

            Fetched fetched = co_await fetchCatalogueAndClosest(m_backend);
            // A failed fetch leaves the cached list on screen and in the store, and also ends a
            // refresh before the stored closest location is restored.
            if (!*alive || !fetched.catalogue)
                co_return;
            auto &catalogue = fetched.catalogue;
            const auto &closest = fetched.closest;
            // A fetched list never equals the shown one, unless both are empty.
            const bool equal = catalogue->countries.isEmpty() && m_serverList.countries.isEmpty();
            if (!equal) {
                qCInfo(lcLog) << "update local";
                // The text is made before the catalogue is moved from, as nothing may be read from
                // it afterwards.
                const QString text = catalogueText(*catalogue);
                assignServerList(std::move(*catalogue));
                m_store.write(keys::servers, text);
                // Must follow assignServerList, since the names are looked up in m_serverList and
                // the indexes refer to that list.
                closestMatching(closest);
            }
        } else {
            qCInfo(lcLog) << "no internet read local";
            if (auto list = decodeCached(*cached))
                assignServerList(std::move(*list));
            else
                qCWarning(lcLog) << "the cached catalogue is not a list; keeping the one shown";
            restoreClosest();
        }
        // On a refresh the stored indexes, when both are present, replace those just found by
        // name. After the offline branch this repeats the same values, which the setters ignore.
        if (isRefresh) {
            qCInfo(lcLog) << "true";
            restoreClosest();
        }
        co_return;
    }

    // Nothing is cached yet, so there is no list to show early and the fetched one is taken
    // without the comparison above, even when empty.
    if (online) {
        Fetched fetched = co_await fetchCatalogueAndClosest(m_backend);
        if (!*alive || !fetched.catalogue)
            co_return;
        auto &catalogue = fetched.catalogue;
        const auto &closest = fetched.closest;
        const QString text = catalogueText(*catalogue);
        assignServerList(std::move(*catalogue));
        m_store.write(keys::servers, text);
        closestMatching(closest);
        if (isRefresh) {
            qCInfo(lcLog) << "true";
            restoreClosest();
        }
        qCInfo(lcLog) << "add local";
    } else {
        // With neither cache nor network the list stays as it is, and only a refresh touches the
        // closest location.
        if (isRefresh) {
            qCInfo(lcLog) << "true";
            restoreClosest();
        }
        qCInfo(lcLog) << "no net local";
    }
}

// Turns the backend's names into indexes of the current list. A missing or unknown country name
// leaves both indexes as they were. For countries A, B, A and the closest country A, the index is
// set to 0 and then to 2.
void HomeController::closestMatching(const std::optional<ClosestServer> &closest) {
    if (!closest)
        return;
    // The whole list is scanned: with repeated names the last match wins.
    const auto &countries = m_serverList.countries;
    for (int i = 0; i < countries.size(); ++i) {
        if (!closest->countryName || countries[i].name != *closest->countryName)
            continue;
        setClosestCountryIndex(i);
        const auto &cities = countries[i].cities;
        for (int j = 0; j < cities.size(); ++j) {
            if (closest->cityName && cities[j].name == *closest->cityName)
                setClosestCityIndex(j);
        }
    }
}

// Both values must be stored and readable as numbers before either index is set, so a country is
// never restored without its city.
void HomeController::restoreClosest() {
    const auto close = storedInt(m_store.value(keys::close));
    if (!close)
        return;
    const auto city = storedInt(m_store.value(keys::city));
    if (!city)
        return;
    setClosestCountryIndex(*close);
    setClosestCityIndex(*city);
}

// Stopping first keeps at most one timer running, however often this is called. The returned task
// is dropped, as a QCoro task starts at once and runs on without its handle.
void HomeController::startTimer() {
    stopTimer();
    m_refreshTimer = m_clock.startTimer(kRefreshPeriod, true, [this] { getServers(true, true); });
}

// An id of 0 means no timer, which makes a repeated call harmless and is what refreshTimerRunning
// tests.
void HomeController::stopTimer() {
    if (!m_refreshTimer)
        return;
    m_clock.cancel(m_refreshTimer);
    m_refreshTimer = 0;
}

void HomeController::changeCountry(int country, int city) {
    // All five are set before anyone hears of the change, so a redraw sees the whole choice.
    const bool locationWas = m_locationChanged, selectedWas = m_serverSelected;
    // The old values decide which signals go out. Going from country 2, city 1, tab 1 to country
    // 2, city 3, with both flags already true, emits only the tab and city signals.
    const int countryWas = m_countryIndex, cityWas = m_cityIndex, tabWas = m_tabIndex;
    m_locationChanged = true;
    m_countryIndex = country;
    m_tabIndex = 0;
    m_serverSelected = true;
    m_cityIndex = city;
    if (!locationWas)
        emit locationChangedChanged();
    if (countryWas != country)
        emit countryIndexChanged();
    if (tabWas != 0)
        emit tabIndexChanged();
    if (!selectedWas)
        emit serverSelectedChanged();
    if (cityWas != city)
        emit cityIndexChanged();
}

// The caller owns the stream. Its constructor already starts the first wait, so the first item
// comes no sooner than 60 minutes later. That constructor is private, which rules out
// std::make_unique.
std::unique_ptr<CatalogueRefreshStream> HomeController::checkList() {
    return std::unique_ptr<CatalogueRefreshStream>(new CatalogueRefreshStream(*this, m_clock));
}

// --- account checks ---

std::optional<Screen> HomeController::accountCheckDestination(const AuthAnswer &answer) {
    // The order matters: an authenticated user with an outdated version who is not activated
    // either goes to VersionScreen, not VerifyScreen.
    if (!answer.authenticated)
        return Screen::VerifyScreen;
    if (answer.versionOutdated)
        return Screen::VersionScreen;
    if (!answer.activated)
        return Screen::VerifyScreen;
    return std::nullopt;
}

QCoro::Task<std::optional<AuthAnswer>> HomeController::sendAccountCheck(PersistentStore &store,
                                                                        Backend &backend) {
    co_await store.open();
    const std::optional<QString> email = co_await store.read(keys::email);
    const std::optional<QString> password = co_await store.read(keys::password);
    co_return co_await backend.checkAccount(email, password);
}

// The caller's name serves only the log and is taken by value because it is used after the wait.
// Without an answer, or with nothing to correct, the user stays on the current screen.
QCoro::Task<> HomeController::accountCheck(QString caller) {
    auto alive = m_alive;
    const auto answer = co_await sendAccountCheck(m_store, m_backend);
    if (!*alive)
        co_return;
    if (!answer) {
        qCWarning(lcLog).noquote() << caller << "failed: no account check answer";
        co_return;
    }
    if (const auto destination = accountCheckDestination(*answer))
        m_navigator.replaceAll(*destination);
}

QCoro::Task<> HomeController::getUser() {
    co_await accountCheck(QStringLiteral("getUser"));
}

QCoro::Task<> HomeController::getUserInfo(bool online) {
    if (!online)
        co_return;
    co_await accountCheck(QStringLiteral("getUserInfo"));
}

// Unlike accountCheck, this tells the user about a failure and moves on only when the account is
// both authenticated and activated.
QCoro::Task<> HomeController::checkVerification() {
    auto alive = m_alive;
    const auto answer = co_await sendAccountCheck(m_store, m_backend);
    if (!*alive)
        co_return;
    if (!answer) {
        qCWarning(lcLog) << "checkVerification failed: no account check answer";
        m_messenger.showCustomSnackBar(QString::fromUtf8(texts::kCannotConnect));
        co_return;
    }
    if (answer->authenticated && answer->activated) {
        // Handed to the store before the next wait, so it is not skipped if the controller is
        // destroyed during getIp.
        m_store.write(keys::logged, QStringLiteral("true"));
        co_await getIp(m_store, m_backend);
        if (!*alive)
            co_return;
        m_navigator.replaceAll(Screen::BottomNavScreen);
    } else {
        m_messenger.showCustomSnackBar(QString::fromUtf8(texts::kActivateAccount));
    }
}

} // namespace velmora
