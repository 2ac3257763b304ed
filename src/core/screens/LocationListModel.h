#pragma once

#include <QAbstractListModel>
#include <QList>
#include <QSet>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace velmora {

// The rows of a location list: one per country shown, in catalogue order. A row is known by the
// country's position in the catalogue; whether it is expanded belongs to that position and lasts
// while a row at that position stays shown. Rows are created collapsed.
//
// setRows() changes only what differs, row by row, so a view keeps its scroll position and the
// delegates of rows that stay (a refresh that changed nothing, a longer search text).
class LocationListModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("A screen's state makes its location lists.")
    Q_PROPERTY(int count READ rowCount NOTIFY countChanged)
public:
    enum Role {
        PositionRole = Qt::UserRole + 1, // int: the country's position in the catalogue
        NameRole,                        // string: country_name
        CodeRole,                        // string: country_code as the backend wrote it
        CitiesRole,                      // list of { name, index }: the city lines, index in `cities`
        ExpandedRole,                    // bool
    };
    Q_ENUM(Role)

    struct City {
        QString name;
        int index = 0; // position in the country's `cities`
        bool operator==(const City &) const = default;
    };
    struct Row {
        int position = 0;
        QString name;
        QString code;
        QList<City> cities;
        bool operator==(const Row &) const = default;
    };

    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    // The rows to show now, positions strictly ascending. Rows whose position was shown before
    // stay (updated when their content differs) and keep their expanded flag; the others are
    // removed or inserted collapsed.
    void setRows(QList<Row> rows);
    const QList<Row> &rows() const { return m_rows; }
    bool isExpanded(int row) const;

    // The header of the row: collapsed <-> expanded. Out-of-range rows are ignored.
    Q_INVOKABLE void toggle(int row);

signals:
    void countChanged();

private:
    QList<Row> m_rows;
    QSet<int> m_expanded; // positions
};

} // namespace velmora
