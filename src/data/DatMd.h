#pragma once

#include <QObject>

// The data module: the connection, the users table, the journal query and the data
// source every journal view shares.
class TDataModul : public QObject
{
    Q_OBJECT

public:
    TDataModul();
    void onCreate() { DataModuleCreate(); }
    void DataModuleCreate();
};

extern TDataModul* DataModul;
