/*
 * Serves a flat list of countries to a view and keeps which ones are expanded apart from the rows,
 * in a set of catalogue positions. Because the set is keyed by position, flags survive when rows
 * above come or go. setRows() merges a new list into the shown one and reports each change to the
 * view as it happens, so both lists must ascend by position.
 */
#include "LocationListModel.h"

#include <QVariantMap>

namespace velmora {

int LocationListModel::rowCount(const QModelIndex &parent) const {
    // A valid parent is a row, and rows have no children.
    return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant LocationListModel::data(const QModelIndex &index, int role) const {
    if (!index.isValid() || index.row() < 0 || index.row() >= m_rows.size())
        return {};
    const Row &row = m_rows.at(index.row());
    switch (role) {
    case PositionRole:
        return row.position;
    case NameRole:
    case Qt::DisplayRole:
        return row.name;
    case CodeRole:
        return row.code;
    case CitiesRole: {
        QVariantList cities;
        cities.reserve(row.cities.size());
        for (const City &city : row.cities)
            cities << QVariantMap{{QStringLiteral("name"), city.name}, {QStringLiteral("index"), city.index}};
        return cities;
    }
    case ExpandedRole:
        return m_expanded.contains(row.position);
    default:
        return {};
    }
}

QHash<int, QByteArray> LocationListModel::roleNames() const {
    return {{PositionRole, "position"},
            {NameRole, "name"},
            {CodeRole, "code"},
            {CitiesRole, "cities"},
            {ExpandedRole, "expanded"}};
}

bool LocationListModel::isExpanded(int row) const {
    return row >= 0 && row < m_rows.size() && m_expanded.contains(m_rows.at(row).position);
}

void LocationListModel::toggle(int row) {
    if (row < 0 || row >= m_rows.size())
        return;
    const int position = m_rows.at(row).position;
    // remove() tells whether the position was in the set, so one call both tests and collapses.
    if (!m_expanded.remove(position))
        m_expanded.insert(position);
    emit dataChanged(index(row), index(row), {ExpandedRole});
}

void LocationListModel::setRows(QList<Row> rows) {
    const qsizetype countWas = m_rows.size();
    // Both lists are ordered by position: walk them together and turn each run of rows that only
    // one side has into one removal or one insertion.
    qsizetype i = 0, j = 0;
    // Example: shown 1, 2, 5 and new 2, 3, 5 removes 1, keeps 2, inserts 3 and keeps 5; the size
    // is 3 again, so countChanged() is not sent.
    while (i < m_rows.size() || j < rows.size()) {
        const bool oldOnly = j == rows.size() || (i < m_rows.size() && m_rows[i].position < rows[j].position);
        const bool newOnly = !oldOnly && (i == m_rows.size() || rows[j].position < m_rows[i].position);
        if (oldOnly) {
            qsizetype end = i;
            while (end < m_rows.size() && (j == rows.size() || m_rows[end].position < rows[j].position))
                ++end;
            beginRemoveRows({}, int(i), int(end - 1));
            for (qsizetype k = i; k < end; ++k)
                m_expanded.remove(m_rows[k].position); // hidden: shown again collapsed
            // i stays put: the next old row has moved into its place.
            m_rows.remove(i, end - i);
            endRemoveRows();
        } else if (newOnly) {
            qsizetype end = j;
            while (end < rows.size() && (i == m_rows.size() || rows[end].position < m_rows[i].position))
                ++end;
            // The last argument is inclusive: two rows inserted at 1 are announced as 1 to 2.
            beginInsertRows({}, int(i), int(i + (end - j) - 1));
            for (qsizetype k = j; k < end; ++k) {
                m_expanded.remove(rows[k].position);
                m_rows.insert(i + (k - j), std::move(rows[k]));
            }
            endInsertRows();
            i += end - j;
            j = end;
        } else {
            if (!(m_rows[i] == rows[j])) {
                m_rows[i] = std::move(rows[j]);
                // ExpandedRole is left out since the position, and with it the flag, is unchanged.
                emit dataChanged(index(int(i)), index(int(i)),
                                 {PositionRole, NameRole, CodeRole, CitiesRole});
            }
            ++i;
            ++j;
        }
    }
    if (m_rows.size() != countWas)
        emit countChanged();
}

} // namespace velmora
