#pragma once

#include "async/Async.h"
#include "screens/LocationListModel.h"
#include "screens/ScreenState.h"

#include <QString>
#include <QtQml/qqmlregistration.h>

#include <QCoroTask>

#include <memory>

namespace velmora {

class CatalogueRefreshStream;

// The Locations tab: a search over the country names, the closest country, and every country of
// the catalogue, each row expanding into its cities with a "Connect" per city. Everything shown is
// the shared controller's catalogue; this state only shapes it into the two lists.
//
// `closest`: at most one row, the country at the controller's closestCountryIndex, listing at most
// the city at closestCityIndex. No row when the catalogue is empty or the index addresses no entry;
// no city line when the city index addresses none. The search does not filter it.
//
// `all`: every country whose lower-cased name contains the lower-cased search text (all of them for
// an empty search), in catalogue order. It is made again whenever the search text or the catalogue
// changes and at each item of the list's own 60-minute refresh stream; each time it is made, the
// refresh stream is replaced by a new one, so the 60-minute wait starts again.
//
// `refreshing`: a pull-to-refresh runs (asks the tunnel service for its stage, then reloads the
// catalogue, passing isRefresh while the tunnel is connected so that the closest location recorded
// before it came up is kept). A refresh asked for while one runs is ignored.
class SelectCountryState : public ScreenState {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString searchText READ searchText WRITE setSearchText NOTIFY searchTextChanged)
    Q_PROPERTY(velmora::LocationListModel *closest READ closest CONSTANT)
    Q_PROPERTY(velmora::LocationListModel *all READ all CONSTANT)
    Q_PROPERTY(bool refreshing READ refreshing NOTIFY refreshingChanged)
public:
    explicit SelectCountryState(QObject *parent = nullptr);
    ~SelectCountryState() override;

    QString searchText() const { return m_searchText; }
    void setSearchText(const QString &text);
    LocationListModel *closest() const { return m_closest; }
    LocationListModel *all() const { return m_all; }
    bool refreshing() const { return m_refreshing; }

    // A city's "Connect": chooses that location and selects the Home tab, which connects to it.
    Q_INVOKABLE void connectCity(int country, int city);
    // Pull-to-refresh (also the refresh control and F5); not waited for.
    Q_INVOKABLE void refresh();
    // The same, for callers that wait for its end.
    QCoro::Task<> pullToRefresh();

signals:
    void searchTextChanged();
    void refreshingChanged();

protected:
    void start() override;

private:
    void setRefreshing(bool value);
    void makeClosest();
    // Makes the All list from the catalogue of this moment and starts a new refresh stream.
    void makeAll();

    Lifetime m_lifetime;
    QString m_searchText;
    LocationListModel *m_closest;
    LocationListModel *m_all;
    std::unique_ptr<CatalogueRefreshStream> m_refreshStream;
    bool m_refreshing = false;
    bool m_started = false;
};

} // namespace velmora
