#pragma once

#include <QIdentityProxyModel>

class DataStore;
class DataGrid;

// A mapping grid as the clerk reads it: Chinese headers whose tooltips say what each
// column holds, amounts with two decimals, and a row held back from saves coloured, its reason
// in the tooltip.
class MappingGridModel : public QIdentityProxyModel
{
    Q_OBJECT
  public:
    explicit MappingGridModel(DataStore& store, QObject* parent = nullptr);

    static QString header(const QString& column);
    static QString headerToolTip(const QString& column);
    static QColor heldBackground();

    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

  private:
    DataStore& m_store;
};

// Puts the presentation above on a mapping grid, with widths that fit its content.
class MappingGridStyle : public QObject
{
    Q_OBJECT
  public:
    static MappingGridStyle* apply(DataGrid& grid);

  private:
    explicit MappingGridStyle(DataGrid& grid);
    void fitColumns();

    DataGrid& m_grid;
};
