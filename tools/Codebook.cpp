/*
 * Builds the codebook in memory by joining each neuron's weights with the results Compute left in
 * the database map; the caller writes the bytes out.
 */
#include "Codebook.h"

#include "Output.h"

#include <QLocale>

QByteArray CodebookCsv(TDBSOM& dbsom, const TScaling& scaling)
{
    const TSOMap& map = *dbsom.SOMap();
    const QStringList fields = dbsom.InputFieldNames();
    QStringList header = {QStringLiteral("neuron"), QStringLiteral("column"), QStringLiteral("row"),
                          QStringLiteral("cluster"), QStringLiteral("hits"), QStringLiteral("umatrix")};
    for (const QString& f : fields)
        header << f.trimmed();
    QByteArray csv = CsvRecord(header);
    auto number = [](double v) { return QString::number(v, 'g', QLocale::FloatingPointShortest); };
    for (int n = 0; n < map.NodeCount(); ++n) {
        // Hits are the length of the neuron's record list, so they cover only the records of the
        // latest Compute.
        QStringList line = {QString::number(n),
                            QString::number(map.NodeX(n)),
                            QString::number(map.NodeY(n)),
                            QString::number(dbsom.NodeCluster(n)),
                            QString::number(dbsom.NodeRecords()[static_cast<std::size_t>(n)].size()),
                            number(dbsom.UMatrix()[static_cast<std::size_t>(n)])};
        // The weights line up with the header only while InputDim equals the number of input field
        // names.
        for (int c = 0; c < map.InputDim(); ++c) {
            const double w = map.Weights(c, n);
            // Scaling entries are matched to inputs by position; an input past their end keeps its
            // weight as stored.
            line << number(scaling.Active() && c < static_cast<int>(scaling.Fields.size()) ? scaling.Unscale(c, w) : w);
        }
        csv += CsvRecord(line);
    }
    return csv;
}
