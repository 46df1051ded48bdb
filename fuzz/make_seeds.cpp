// Writes the fuzzers' seed corpus into a folder: streams that the library
// itself writes, and filter texts of every form the language has. One
// sub-folder per check: mapstream, settingsstream, cmeansstream, filtertext,
// toolfiles (a map or settings stream behind a byte that tells which),
// sqltext (SQL texts of the shapes the tool reads), modelfile (a model file
// of those streams), htmlpage (the texts of an interactive page).
#include "DBtoSOM.h"
#include "SOMModel.h"
#include "Streams.h"
#include "SysUtils.h"
#include "c_means.h"

#include <string_view>

#include <QDir>
#include <QFile>

#include <cmath>
#include <cstdio>

namespace {

// The folder is made on demand, and mkpath also succeeds when it already exists, so calls may come
// in any order. Opening with WriteOnly empties an existing file, so a second run replaces a seed
// of the same name. A write of fewer bytes than given counts as a failure.
bool writeSeed(const QString& dir, const QString& name, const QByteArray& bytes)
{
    if (!QDir().mkpath(dir))
        return false;
    QFile file(dir + QLatin1Char('/') + name);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// Works for any component with a SaveToStream that accepts a memory stream. The stream starts
// empty, so the result holds this component's bytes and nothing else.
template <typename T>
QByteArray saved(T& component)
{
    TMemoryStream s;
    component.SaveToStream(s);
    return s.Bytes();
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: sarnovel_fuzz_seeds FOLDER\n");
        return 2;
    }
    const QString root = QString::fromLocal8Bit(argv[1]);
    // Collected with &=, which evaluates its right side even after a failure: one seed that cannot
    // be written does not keep the later ones from being tried.
    bool ok = true;

    // Set before the first component is built, so that values drawn from this generator repeat
    // from run to run.
    RandSeed = 3;
    {
        TSOMap map;
        map.setXDim(2);
        map.setYDim(2);
        ok &= writeSeed(root + "/mapstream", "small", saved(map));
        // The leading byte is even for a map and odd for settings, which is how CheckToolFiles
        // chooses its loader. The count-and-character constructor is needed because a "\0" literal
        // would give an empty array.
        ok &= writeSeed(root + "/toolfiles", "map", QByteArray(1, '\0') + saved(map));
        map.setGridType(gtHexagonal);
        map.setNormalized(true);
        map.setInputDim(3);
        map.setAlpha(0.25);
        map.setNeighborhood(1.5);
        ok &= writeSeed(root + "/mapstream", "hexagonal-normalized", saved(map));
        // The same object is reused: grid type, normalization, alpha and neighborhood set above
        // stay as they are for this seed.
        map.setXDim(1);
        map.setYDim(1);
        map.setInputDim(1);
        ok &= writeSeed(root + "/mapstream", "one-neuron", saved(map));
    }
    {
        TDBSOM som;
        ok &= writeSeed(root + "/settingsstream", "defaults", saved(som));
        som.setInputFieldNames({"a", "b"});
        som.setKeyField("name");
        som.setAutoFilter(true);
        som.setTrainType(ttBackProportional);
        som.setVisualizeMode(vmAvg);
        ok &= writeSeed(root + "/settingsstream", "fields-and-key", saved(som));
        ok &= writeSeed(root + "/toolfiles", "settings", QByteArray(1, '\1') + saved(som));
        TSOMap map;
        // Two inputs, to agree with the two field names and the two Scaling entries of the model
        // below.
        map.setXDim(3);
        map.setYDim(2);
        map.setInputDim(2);
        TSOMModel model;
        model.MapStream = saved(map);
        model.SettingsStream = saved(som);
        model.Fields = som.InputFieldNames();
        model.KeyField = som.KeyField();
        model.ScaleMethod = QStringLiteral("z");
        model.Scaling = {{"a", 1.5, 0.25}, {"b", -3.0, 2.0}};
        model.Clusters = 2;
        model.ClustersGiven = true;
        model.VisualizeMode = vmAvg;
        // A constant rather than the clock, so the model file does not differ between runs.
        model.Created = QStringLiteral("2026-01-01T00:00:00Z");
        model.Records = 9;
        model.QuantizationError = 0.5;
        model.TopographicError = 0.125;
        ok &= writeSeed(root + "/modelfile", "model", model.ToBytes());
        // Changed only after the model has been written, since its stream, fields and key are
        // taken from som as set up before.
        som.setInputFieldNames({"x"});
        som.setKeyField("");
        ok &= writeSeed(root + "/settingsstream", "one-field-no-key", saved(som));
    }
    {
        TCMeansClustering cm;
        ok &= writeSeed(root + "/cmeansstream", "new", saved(cm));
        cm.setNumberOfClusters(3);
        cm.setNumberOfRecords(9);
        cm.setDegreeOfRecord(2);
        cm.setMaxIteration(5);
        // Must be set before Learn, and fills two values to match setDegreeOfRecord(2). Records
        // form a 3 by 3 grid with the first value shifted by a sine: r = 5 gives v[0] = 2 * 4.0 +
        // sin(5), about 7.04, and v[1] = 1 * 1.5 = 1.5.
        cm.setGetRecordProc([](std::int32_t r, std::vector<double>& v) {
            v[0] = (r % 3) * 4.0 + std::sin(r);
            v[1] = (r / 3) * 1.5;
        });
        cm.Learn();
        ok &= writeSeed(root + "/cmeansstream", "learned", saved(cm));
    }
    const char* const filters[] = {
        "name='r1''s' OR name='r2''s'",
        "id= 0 AND id <> 0",
        "\"reg no\"='k3'",
        "[reg no] > 'k1' AND NOT (a < 0.5 OR b >= 1.25)",
        "v = '' OR v = '5000000035'",
        "ok = 'True' AND day >= '2024-01-15'",
        "-1.5e2 < a",
        "name = ''",
    };
    // Seeds are named by their place in the array, counted from 1.
    int i = 0;
    for (const char* f : filters)
        ok &= writeSeed(root + "/filtertext", QString::number(++i), QByteArray(f));
    // Includes a semicolon inside a string, a second statement after a semicolon, and a trailing
    // line comment, which would swallow anything appended on the same line.
    const char* const texts[] = {
        "SELECT * FROM pts",
        "SELECT a, b FROM pts WHERE id > 3 ORDER BY id;",
        "SELECT a, b FROM pts -- a note",
        "SELECT a, b FROM pts /* a note */ ;",
        "SELECT 'x;y' AS a, \"b\" FROM pts",
        "SELECT a, b FROM pts; DELETE FROM pts",
        "WITH w AS (SELECT a, b FROM pts) SELECT * FROM w",
        "COPY pts TO STDOUT",
    };
    i = 0;
    for (const char* t : texts)
        ok &= writeSeed(root + "/sqltext", QString::number(++i), QByteArray(t));
    // htmlpage: a title, a column name, then the keys, split at NUL bytes.
    using namespace std::string_view_literals;
    // The sv suffix keeps the full length of each literal, where a plain char pointer would end at
    // the first NUL. The first entry splits into title banks, column note and keys k1 and k2.
    const std::string_view pages[] = {
        "banks\0note\0k1\0k2"sv,
        "</script><!--t\0</SCRIPT>c\0<!--k\0</script >\0&amp;\0\xe2\x80\xa8"sv,
        "\xd0\x91\xd0\xb0\xd0\xbd\xd0\xba\0name\0\"'\\\0"sv,
    };
    i = 0;
    for (const std::string_view page : pages)
        ok &= writeSeed(root + "/htmlpage", QString::number(++i),
                        QByteArray(page.data(), static_cast<qsizetype>(page.size())));
    if (!ok) {
        std::fprintf(stderr, "sarnovel_fuzz_seeds: cannot write into %s\n", argv[1]);
        return 1;
    }
    return 0;
}
