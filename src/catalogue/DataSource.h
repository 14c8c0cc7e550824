#pragma once

#include <QObject>

class ClientDataSet;

// Tells the views that the current game or its data changed: the current row
// moved, the rows were opened or read anew, or a field of the current row changed.
class DataSource final : public QObject
{
    Q_OBJECT
public:
    explicit DataSource(ClientDataSet &dataSet, QObject *parent = nullptr);
    ClientDataSet &dataSet() const { return m_dataSet; }

signals:
    void DataChange();

private:
    ClientDataSet &m_dataSet;
};
