#include "data/DatMd.h"

TDataModul* DataModul = nullptr;

TDataModul::TDataModul()
{
    setObjectName(QStringLiteral("DataModul"));
}

void TDataModul::DataModuleCreate() {}
