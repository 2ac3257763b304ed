/*
 * Shapes the controller's catalogue into two list models and reloads it on request. start()
 * connects the controller's change signals to makeClosest() and makeAll() and runs both once,
 * while a search edit reruns makeAll() alone. makeAll() also replaces the refresh stream, whose
 * item leads back to makeAll(). pullToRefresh() is a coroutine that checks a lifetime guard after
 * each wait, since the screen may be destroyed meanwhile.
 */
#include "SelectCountryState.h"

#include "app/AppContext.h"
#include "controllers/HomeController.h"
#include "log/Log.h"
#include "tunnel/TunnelService.h"

namespace velmora {

namespace {

LocationListModel::Row rowFor(const CatalogueCountry &country, int position) {
    return {position, country.name, country.code, {}};
}

} // namespace

SelectCountryState::SelectCountryState(QObject *parent)
    : ScreenState(parent), m_closest(new LocationListModel(this)), m_all(new LocationListModel(this)) {}

SelectCountryState::~SelectCountryState() {
    // Ends the guards first, so that a pullToRefresh() still suspended returns at its next check
    // without touching members.
    m_lifetime.end();
    // Destroying the stream cancels it: no further refresh on behalf of a screen that is gone.
    m_refreshStream.reset();
}

void SelectCountryState::setSearchText(const QString &text) {
    if (text == m_searchText)
        return;
    m_searchText = text;
    emit searchTextChanged();
    // Before start() the text is only stored: app() dereferences a context that may not be set
    // yet, and start() builds the list with the stored text anyway.
    if (m_started)
        makeAll();
}

void SelectCountryState::setRefreshing(bool value) {
    if (m_refreshing == value)
        return;
    m_refreshing = value;
    emit refreshingChanged();
}

void SelectCountryState::start() {
    m_started = true;
    HomeController &home = app().home();
    QObject::connect(&home, &HomeController::serverListChanged, this, [this] {
        makeClosest();
        makeAll();
    });
    QObject::connect(&home, &HomeController::closestCountryIndexChanged, this,
                     &SelectCountryState::makeClosest);
    QObject::connect(&home, &HomeController::closestCityIndexChanged, this, &SelectCountryState::makeClosest);
    makeClosest();
    makeAll();
}

void SelectCountryState::makeClosest() {
    const HomeController &home = app().home();
    const QList<CatalogueCountry> &countries = home.serverList().countries;
    const int position = home.closestCountryIndex();
    QList<LocationListModel::Row> rows;
    // An index outside the list leaves the rows empty, and setRows() below still runs with none.
    if (position >= 0 && position < countries.size()) {
        const CatalogueCountry &country = countries.at(position);
        LocationListModel::Row row = rowFor(country, position);
        const int city = home.closestCityIndex();
        if (city >= 0 && city < country.cities.size())
            row.cities.append({country.cities.at(city).name, city});
        rows.append(std::move(row));
    }
    m_closest->setRows(std::move(rows));
}

void SelectCountryState::makeAll() {
    HomeController &home = app().home();
    const QList<CatalogueCountry> &countries = home.serverList().countries;
    // Country names only, never city names; letter case does not count.
    const QString search = m_searchText.toLower();
    QList<LocationListModel::Row> rows;
    for (int p = 0; p < countries.size(); ++p) {
        const CatalogueCountry &country = countries.at(p);
        if (!search.isEmpty() && !country.name.toLower().contains(search))
            continue;
        // The row carries the catalogue index, not its place among the matches: if the search
        // matches only the third country, its position is 2, not 0.
        LocationListModel::Row row = rowFor(country, p);
        row.cities.reserve(country.cities.size());
        for (int j = 0; j < country.cities.size(); ++j)
            row.cities.append({country.cities.at(j).name, j});
        rows.append(std::move(row));
    }
    m_all->setRows(std::move(rows));

    // A new stream for the list just made; the old one is cancelled by its destruction. Its item is
    // taken from the event loop, once the stream has finished emitting it.
    m_refreshStream = home.checkList();
    CatalogueRefreshStream *stream = m_refreshStream.get();
    QObject::connect(
        stream, &CatalogueRefreshStream::item, this,
        [this, stream] {
            // A queued item can arrive after makeAll() has replaced the stream, so the captured
            // pointer is only compared, never dereferenced.
            if (stream == m_refreshStream.get())
                makeAll();
        },
        Qt::QueuedConnection);
}

void SelectCountryState::connectCity(int country, int city) {
    if (context())
        app().home().changeCountry(country, city);
}

void SelectCountryState::refresh() {
    pullToRefresh();
}

QCoro::Task<> SelectCountryState::pullToRefresh() {
    if (!context() || m_refreshing)
        co_return;
    const AliveGuard alive = m_lifetime.guard();
    AppContext *services = context();
    // Raised before the first wait, so that a second call made during either wait returns at the
    // check above.
    setRefreshing(true);
    qCDebug(lcPrint) << "getting stage";
    const TunnelStage stage = tunnelStageFromQuery(co_await services->tunnel().queryStage());
    if (!alive)
        co_return;
    co_await services->home().getServers(true, stage == TunnelStage::connected);
    if (!alive)
        co_return;
    setRefreshing(false);
}

} // namespace velmora
