/*
 * Forwards the data set's reset and current-row signals straight to DataChange. A changed row is
 * forwarded only when it is the current row.
 */
#include "DataSource.h"

#include "ClientDataSet.h"

DataSource::DataSource(ClientDataSet &dataSet, QObject *parent)
    : QObject(parent), m_dataSet(dataSet)
{
    connect(&dataSet, &ClientDataSet::rowsReset, this, &DataSource::DataChange);
    connect(&dataSet, &ClientDataSet::currentChanged, this, &DataSource::DataChange);
    connect(&dataSet, &ClientDataSet::rowChanged, this, [this](int row) {
        // A change to any other row leaves the views alone.
        if (row == m_dataSet.currentIndex())
            emit DataChange();
    });
}
