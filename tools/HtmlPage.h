#pragma once
// The interactive page of a computed map: one self-contained HTML file with
// every plane, the cells' figures, the records of each cell and the run.

#include "MapPlanes.h"

#include "db/DB.h"

#include <QByteArray>
#include <QJsonObject>
#include <QStringList>

/// At most this many records are embedded in a page; the page says how many
/// more there are and that `sarnovel cell` lists them.
constexpr int HtmlRecordLimit = 100000;

struct THtmlPageInput {
    TDBSOM* DBSOM = nullptr;      ///< computed
    const TMapPlanes* Planes = nullptr;
    TDataSet* Source = nullptr;   ///< the records as read (not scaled)
    QStringList Columns;          ///< listed after the key
    QJsonObject Report;           ///< the run's report (settings, fit, NULLs, scaling, warnings)
    QString Title;
};

/// The page as UTF-8 bytes.
QByteArray HtmlPageBytes(const THtmlPageInput& input);
