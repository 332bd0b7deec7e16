#pragma once

#include "database/HotelDb.h"

#include <QHash>
#include <QIdentityProxyModel>
#include <optional>

class DataStore;
class Connection;
class TelSheet;
class DataGrid;

// A call grid as the clerk reads it: Chinese headers whose tooltips say what each column
// holds, amounts with two decimals, and after the call's own columns its room and its
// charge as the ledger keeps them. Rows and the call columns are the row set's own.
class CallGridModel : public QIdentityProxyModel
{
    Q_OBJECT
  public:
    enum Extra { RoomExtra, StateExtra, DetailExtra, ExtraCount };

    CallGridModel(DataStore& store, Connection& connection, QObject* parent = nullptr);

    // The mapping as the table holds it: the room of a call the ledger names no room for.
    void setMapping(const DataStore* mapping) { m_mapping = mapping; }

    // The logical column of an added column.
    int extraColumn(Extra extra) const;
    // Reads the charges of the grid's calls from the ledger, a few statements for all of
    // them; calls charged at the last reading are not asked again.
    void refresh();
    // The ledger's word on a row (numbered from 1) at the last refresh; none for a call the
    // ledger does not hold.
    std::optional<ChargeState> charge(long row) const;

    static QString header(const QString& column);
    static QString headerToolTip(const QString& column);
    static QString stateText(const std::optional<ChargeState>& charge);
    static QString detailText(const std::optional<ChargeState>& charge);
    static QString shortDetail(const QString& detail);
    static QColor stateBackground(const std::optional<ChargeState>& charge);
    // At least two decimals, more only where the amount has them.
    static QString moneyText(const Value& amount);

    int columnCount(const QModelIndex& parent = {}) const override;
    QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    QModelIndex sibling(int row, int column, const QModelIndex& idx) const override;
    QModelIndex mapToSource(const QModelIndex& proxyIndex) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

  signals:
    void refreshed();

  private:
    bool hasStore() const;
    int callColumns() const;
    QVariant extraData(int row, Extra extra, int role) const;
    void tagRetrievedRows();
    void readRooms();
    QString roomOf(int row, const std::optional<ChargeState>& charge) const;

    DataStore& m_store;
    HotelDb m_db;
    QHash<QString, ChargeState> m_charges;
    const DataStore* m_mapping = nullptr;
    QHash<QString, QString> m_roomOfExtension;
};

// Puts the call presentation on one of the window's call grids: the model above, kept up
// to date after every read and posting, the added columns first on screen, widths that fit
// the content, and the grid following new calls.
class CallGridStyle : public QObject
{
    Q_OBJECT
  public:
    static CallGridStyle* apply(DataGrid& grid, TelSheet& sheet);

    CallGridModel* model() const { return m_model; }

  private:
    CallGridStyle(DataGrid& grid, TelSheet& sheet);
    void arrangeColumns();
    void fitColumns();
    void afterRefresh();

    DataGrid& m_grid;
    CallGridModel* m_model;
};
