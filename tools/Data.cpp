#include "Commands.h"

#include "db/Aliases.h"
#include "db/Query.h"

#include <QFileInfo>

TDataSet* OpenToolDataSet(const TToolOptions& o, TComponent* owner)
{
    QString alias = o.Alias;
    if (!o.Database.isEmpty()) {
        // Checked here so that the message names the file the user gave,
        // not the private alias.
        if (!QFileInfo(o.Database).isFile())
            throw EDatabaseError(Format("Database file '%s' does not exist", {o.Database}));
        TDatabaseAlias file;
        file.DatabaseName = QFileInfo(o.Database).absoluteFilePath();
        // Registered under the name the user gave, so that the dataset
        // layer's messages name the file.
        TDatabaseAliases::Instance().Register(o.Database, file);
        alias = o.Database;
    }
    auto* query = new TQuery(owner);
    query->setDatabaseName(alias);
    query->SQL().Add(o.SelectText());
    query->Open();
    return query;
}
