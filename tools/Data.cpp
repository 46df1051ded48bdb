#include "Commands.h"

#include "db/Aliases.h"
#include "db/Query.h"

#include <QFileInfo>

QString ToolDataAlias(const TToolOptions& o)
{
    return o.Database.isEmpty() ? o.Alias : o.Database;
}

QString ToolDataPlace(const TToolOptions& o)
{
    return o.Database.isEmpty() ? Format("database alias '%s'", {o.Alias}) : Format("database '%s'", {o.Database});
}

TDataSet* OpenToolDataSet(const TToolOptions& o, TComponent* owner, const QString& select)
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
    query->SQL().Add(select.isEmpty() ? o.SelectText() : select);
    try {
        query->Open();
    } catch (const EDatabaseError& e) {
        if (o.Database.isEmpty())
            throw;
        // The file is a database to the user; the alias is the tool's own.
        QString message = e.Message();
        message.replace(Format("database alias '%s'", {alias}), Format("database '%s'", {alias}));
        throw EDatabaseError(message);
    }
    return query;
}
