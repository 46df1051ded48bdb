// map --in-database against the PostgreSQL cluster of scripts/test: the
// server's winners and distances equal the tool's own bit for bit, under a
// forced parallel plan and with JIT on and off, on ties, NULLs and parts of
// the table; values the server's arithmetic cannot hold are refused.

#include "ServerTable.h"
#include "TestDatabase.h"
#include "TestSupport.h"
#include "ToolProcess.h"

#include "DBtoSOM.h"
#include "Files.h"

#include "db/Aliases.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

// Runs one statement on the test's own connection and returns the first column of the first row as
// text. A failure comes back as "error: " plus the server's message, so the caller's comparison
// fails and shows it. Success without a row gives the empty string: DDL is therefore compared with
// "", while the INSERTs end in RETURNING 1 so that they answer "1".
std::string serverValue(const QString& alias, const QString& sql)
{
    QSqlQuery q(TDatabaseAliases::Instance().Database(alias));
    if (!q.exec(sql))
        return "error: " + q.lastError().text().toStdString();
    // A NULL in the first column also reads as the empty string, so a caller cannot tell it from a
    // statement that returned no row.
    return q.next() ? q.value(0).toString().toStdString() : std::string();
}

/// Drops the codebook table a run writes beside its results, at the end.
class CodebookTable {
public:
    // The name is built the way the tool names its codebook: the results table's name with
    // _codebook added. The first test reads the table under this name, so a change of the suffix
    // in the tool shows there.
    CodebookTable(const QString& alias, const QString& results) : FAlias(alias), FName(results + "_codebook") {}
    // Runs also when an ASSERT leaves the test early. IF EXISTS covers a run that ended before it
    // wrote a codebook, and the statement's result is ignored because a destructor has nobody to
    // report it to.
    ~CodebookTable() { serverValue(FAlias, QStringLiteral("DROP TABLE IF EXISTS ") + FName); }
    // Each object stands for one table on the server: a copy would drop the table at its own end
    // while the other object still counts on it.
    CodebookTable(const CodebookTable&) = delete;
    CodebookTable& operator=(const CodebookTable&) = delete;
    const QString& Name() const { return FName; }

private:
    QString FAlias, FName;
};

/// The session settings that make PostgreSQL plan in parallel wherever it
/// can, with JIT compiling every expression or none.
QString parallelOptions(bool jit)
{
    // Zero costs for starting workers and passing tuples make a parallel plan look cheap, and zero
    // minimum scan sizes let even these small tables get workers. The zero JIT thresholds make
    // every plan expensive enough to be compiled, inlined and optimised, but they matter only
    // where jit is on; %1 is that one switch, so both variants otherwise run under equal settings.
    return QStringLiteral("-c max_parallel_workers_per_gather=4 -c parallel_setup_cost=0 -c parallel_tuple_cost=0 "
                          "-c min_parallel_table_scan_size=0 -c min_parallel_index_scan_size=0 "
                          "-c force_parallel_mode=on -c jit=%1 -c jit_above_cost=0 -c jit_inline_above_cost=0 "
                          "-c jit_optimize_above_cost=0")
        .arg(jit ? QStringLiteral("on") : QStringLiteral("off"));
}

// Runs the tool as a child process against the server and checks its tables over the test's own
// connection. The two sides name the server differently: the test uses alias, the child the name
// "Server" from the alias file that SetUp writes. Expected results come from the tool's own
// mapping or from small maps whose distances can be worked out by hand.
class SarnovelInDatabaseTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // An empty alias means there is no server to test against; no alias file is written then,
        // and the tests that need the server skip themselves.
        alias = PostgresTestAlias();
        if (!alias.isEmpty())
            WriteFileBytes(path("aliases.ini"), ServerTestTable::AliasFileSection(alias, "Server"));
    }
    QString path(const QString& name) const { return dir.filePath(name); }
    ToolRun run(const QStringList& args, const QString& pgOptions = {}) const
    {
        // PGOPTIONS is read by the PostgreSQL client library when the child connects, so the
        // planner and JIT settings hold for the tool's session only. The queries that check the
        // results run in this process without them.
        QProcessEnvironment env = ToolEnvironment(path("aliases.ini"));
        if (!pgOptions.isEmpty())
            env.insert(QStringLiteral("PGOPTIONS"), pgOptions);
        return RunToolProcess(QStringLiteral(SARNOVEL_TOOL_PATH), args, env);
    }
    // Source options for the tool. "Server" must stay the name given to AliasFileSection in SetUp,
    // as it is also the name the expected error messages quote.
    QStringList server(const QString& sql) const { return {"--alias", "Server", "--sql", sql}; }
    /// Rows of the two result tables that differ in anything, the distance
    /// compared by its bytes; both tables must also hold `records` rows.
    void expectSame(const QString& a, const QString& b, int records, const std::string& what) const
    {
        // Only b is counted directly. A record that a holds and b lacks, or the other way round,
        // turns up in the full join below, so no differences there plus the right count here
        // settle the size of both.
        EXPECT_EQ(serverValue(alias, QStringLiteral("SELECT count(*) FROM %1").arg(b)), std::to_string(records))
            << what;
        // IS DISTINCT FROM counts a value against NULL as a difference, which is what an id found
        // in one table only produces; with <> such rows would give NULL and go uncounted.
        // float8send turns the distance into its eight bytes, so even 0 and -0, equal to the =
        // operator, would be told apart.
        EXPECT_EQ(serverValue(alias, QStringLiteral("SELECT count(*) FROM %1 a FULL JOIN %2 b USING (id) WHERE "
                                                    "a.neuron IS DISTINCT FROM b.neuron OR a.\"column\" IS DISTINCT "
                                                    "FROM b.\"column\" OR a.\"row\" IS DISTINCT FROM b.\"row\" OR "
                                                    "a.cluster IS DISTINCT FROM b.cluster OR float8send(a.distance) "
                                                    "IS DISTINCT FROM float8send(b.distance)")
                                         .arg(a, b)),
                  "0")
            << what;
    }
    /// A map file of the given weights, neuron by neuron.
    QString mapFile(const QString& name, int xdim, int ydim, const std::vector<std::vector<double>>& weights,
                    bool normalized = false) const
    {
        // The weights need at least one neuron, one row for each of the xdim * ydim neurons and
        // rows of equal length: the input dimension is taken from the first row and the indexing
        // below is unchecked.
        TSOMap map;
        map.setNormalized(normalized);
        map.setXDim(xdim);
        map.setYDim(ydim);
        map.setInputDim(static_cast<int>(weights.front().size()));
        // The loop bounds come from the map itself, so the dimensions must be set before. Note the
        // index order: weights is neuron first, then component, while setWeights takes the
        // component first.
        for (int n = 0; n < map.NodeCount(); ++n)
            for (int c = 0; c < map.InputDim(); ++c)
                map.setWeights(c, n, weights[static_cast<std::size_t>(n)][static_cast<std::size_t>(c)]);
        WriteFileBytes(path(name), MapStreamBytes(map));
        return path(name);
    }

    // Connection name within the test process; the tool knows the same server as "Server".
    QString alias;
    QTemporaryDir dir;
};

// 20 000 records with NULLs, mapped on a scaled model: the tool's
// --write-table and the server's --in-database agree on every record, in
// parallel with and without JIT, and the three parts of the table by key
// hash give the same rows as the whole.
TEST_F(SarnovelInDatabaseTest, ServerWinnersEqualTheToolsBitForBit)
{
    SKIP_WITHOUT_POSTGRES(alias);
    // Created empty and filled by the server itself, which spares sending 20 000 rows from the
    // client.
    ServerTestTable source(alias, "sarnovel_indb", {"id integer", "a double precision", "b double precision",
                                                    "c double precision"},
                           {});
    // The fields differ in range: a swings by 40 around a slow rise to 20, b stays within 3 of
    // zero, c runs from 0 to about 142.7. c is NULL for i = 17, 34 and so on, 1176 records in all.
    // For i = 1 it is 7919 % 1000 = 919, divided by 7.0, a quotient that has no exact binary form.
    // The product i * 7919 reaches 158 380 000 and so stays within a 4-byte integer.
    ASSERT_EQ(serverValue(alias, QStringLiteral("INSERT INTO %1 SELECT i, sin(i * 0.7) * 40 + i / 1000.0, "
                                                "cos(i * 1.3) * 3, CASE WHEN i % 17 = 0 THEN NULL ELSE "
                                                "(i * 7919 % 1000) / 7.0 END FROM generate_series(1, 20000) i "
                                                "RETURNING 1")
                                     .arg(source.Name())),
              "1");
    const QString all = QStringLiteral("SELECT * FROM ") + source.Name();
    // Scaling by z-scores makes the server repeat the tool's offset and divisor arithmetic as well
    // as the distances. Both ways of mapping below read this one model file, so a difference
    // between them cannot come from training.
    const ToolRun trained = run(QStringList{"train"} + server(all) +
                                QStringList{"--fields", "a,b,c", "--key", "id", "--scale", "z", "--xdim", "6",
                                            "--ydim", "5", "--clusters", "4", "--epochs", "3000", "--seed", "5",
                                            "--save-model", path("m.model"), "--quiet"});
    ASSERT_EQ(trained.exitCode, 0) << trained.err.toStdString();

    // The dummy table only holds the name for the helper; the tool puts its own table in its
    // place, which is why the run needs --replace. The other result tables of these tests work the
    // same way.
    ServerTestTable tool(alias, "sarnovel_indb_tool", {"dummy integer"}, {});
    const ToolRun inProcess = run(QStringList{"map"} + server(all) +
                                  QStringList{"--model", path("m.model"), "--write-table", tool.Name(), "--replace",
                                              "--quiet"});
    ASSERT_EQ(inProcess.exitCode, 0) << inProcess.err.toStdString();

    ServerTestTable results(alias, "sarnovel_indb_res", {"dummy integer"}, {});
    // Declared after results, so it is destroyed first; the codebook table is an extra one that
    // the helper for results is not told about.
    CodebookTable codebook(alias, results.Name());
    // Both rounds write to the same table: the second meets the results and codebook of the first,
    // so --replace has to cover both. The runs leave out --quiet because the line checked below is
    // printed to stderr.
    for (const bool jit : {true, false}) {
        const ToolRun r = run(QStringList{"map"} + server(all) +
                                  QStringList{"--model", path("m.model"), "--in-database", results.Name(), "--replace"},
                              parallelOptions(jit));
        ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
        // Shows that the records really were mapped by the server; equal tables alone would not
        // tell which side did the work.
        EXPECT_NE(r.err.indexOf("20000 records mapped inside the server"), -1) << r.err.toStdString();
        expectSame(tool.Name(), results.Name(), 20000, jit ? "jit on" : "jit off");
    }
    // One row per neuron, 6 x 5 = 30. After two rounds this also shows that the codebook was
    // replaced and not appended to, which would give 60.
    EXPECT_EQ(serverValue(alias, QStringLiteral("SELECT count(*) FROM %1").arg(codebook.Name())), "30");

    // Three parts by key hash, each mapped on its own, make up the whole.
    std::vector<std::unique_ptr<ServerTestTable>> parts;
    // Held by pointer because CodebookTable can be neither copied nor moved, which a growing
    // vector would require.
    std::vector<std::unique_ptr<CodebookTable>> codebooks;
    QStringList unions;
    for (int k = 0; k < 3; ++k) {
        parts.push_back(std::make_unique<ServerTestTable>(alias, QStringLiteral("sarnovel_indb_p%1").arg(k),
                                                          QStringList{"dummy integer"},
                                                          std::vector<std::vector<QVariant>>{}));
        const QString part = parts.back()->Name();
        codebooks.push_back(std::make_unique<CodebookTable>(alias, part));
        // hashtext may be negative, and a negative number leaves a negative remainder in SQL.
        // Without abs, records with remainder -1 or -2 would belong to no part; with it, each
        // record falls into exactly one of 0, 1 and 2.
        const ToolRun r = run(QStringList{"map"} +
                                  server(all + QStringLiteral(" WHERE abs(hashtext(id::text)) % 3 = %1").arg(k)) +
                                  QStringList{"--model", path("m.model"), "--in-database", part, "--replace", "--quiet"},
                              parallelOptions(false));
        ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
        unions << QStringLiteral("SELECT * FROM ") + part;
    }
    ServerTestTable joined(alias, "sarnovel_indb_union", {"dummy integer"}, {});
    // CREATE TABLE AS needs the name to be free, so the helper's dummy table goes first. The new
    // table takes over its name, which the helper keeps holding.
    ASSERT_EQ(serverValue(alias, QStringLiteral("DROP TABLE ") + joined.Name()), "");
    // UNION ALL keeps duplicates: a record mapped in two parts would raise the count above 20000,
    // where a plain UNION would merge the equal rows and hide it.
    ASSERT_EQ(serverValue(alias, QStringLiteral("CREATE TABLE %1 AS %2").arg(joined.Name(), unions.join(" UNION ALL "))),
              "");
    expectSame(tool.Name(), joined.Name(), 20000, "three parts");
}

// Ties: every neuron doubled (the lower of two equal neurons wins), and
// integer records on an integer codebook, where many distances are equal.
TEST_F(SarnovelInDatabaseTest, TiesGoToTheLowerNeuronAsInTheTool)
{
    SKIP_WITHOUT_POSTGRES(alias);
    // One source of ties: the records as SQL over i, the column type of both fields and the
    // codebook they are mapped on.
    struct Case {
        const char* name;
        const char* columns; // SQL of a and b of record i
        const char* types;
        std::vector<std::vector<double>> weights; // 3 x 2 neurons
    };
    // In "doubled" neurons 0 and 1, 2 and 3, 4 and 5 are equal, so every record has at least two
    // nearest neurons. In "integers" a is 0 to 4 and b 0 to 3, with neurons at a = 0, 2, 4 and b =
    // 0, 2. Record 1 is (1, 0), at distance 1 from neurons 0 and 1; record 6 is (1, 1), equally
    // far from neurons 0, 1, 3 and 4. Neuron 0 must win both.
    const Case cases[] = {
        {"doubled", "sin(i * 0.3) * 2, cos(i * 0.11)", "double precision",
         {{0.5, -0.25}, {0.5, -0.25}, {-1.5, 0.75}, {-1.5, 0.75}, {1.25, 0.5}, {1.25, 0.5}}},
        {"integers", "i % 5, (i / 5) % 4", "integer", {{0, 0}, {2, 0}, {4, 0}, {0, 2}, {2, 2}, {4, 2}}},
    };
    for (const Case& c : cases) {
        ServerTestTable source(alias, "sarnovel_indb_ties",
                               {"id integer", QStringLiteral("a ") + c.types, QStringLiteral("b ") + c.types}, {});
        ASSERT_EQ(serverValue(alias, QStringLiteral("INSERT INTO %1 SELECT i, %2 FROM generate_series(1, 4000) i "
                                                    "RETURNING 1")
                                         .arg(source.Name(), QString::fromLatin1(c.columns))),
                  "1");
        const QString map = mapFile("ties.map", 3, 2, c.weights);
        // A bare map file carries no field names, key or cluster count, so these are given here,
        // and both runs share them.
        const QStringList common = server(QStringLiteral("SELECT * FROM ") + source.Name()) +
                                   QStringList{"--load-map", map, "--fields", "a,b", "--key", "id", "--clusters", "2"};
        ServerTestTable tool(alias, "sarnovel_indb_ttool", {"dummy integer"}, {});
        ServerTestTable results(alias, "sarnovel_indb_tres", {"dummy integer"}, {});
        CodebookTable codebook(alias, results.Name());
        const ToolRun a = run(QStringList{"map"} + common +
                              QStringList{"--write-table", tool.Name(), "--replace", "--quiet"});
        ASSERT_EQ(a.exitCode, 0) << a.err.toStdString();
        // Run in parallel and with JIT, so that a tie cannot be left to the order in which rows
        // happen to arrive from the workers.
        const ToolRun b = run(QStringList{"map"} + common +
                                  QStringList{"--in-database", results.Name(), "--replace", "--quiet"},
                              parallelOptions(true));
        ASSERT_EQ(b.exitCode, 0) << b.err.toStdString();
        expectSame(tool.Name(), results.Name(), 4000, c.name);
        // Each odd neuron equals the even one before it, so none may win. For the integers, the
        // distance is 1 when exactly one of a and b is odd. That holds for 10 of the 20 pairs (a,
        // b), and 4000 records run through all pairs 200 times, which gives 2000.
        if (std::string(c.name) == "doubled")
            EXPECT_EQ(serverValue(alias, QStringLiteral("SELECT count(*) FROM %1 WHERE neuron % 2 = 1")
                                             .arg(results.Name())),
                      "0");
        else
            EXPECT_EQ(serverValue(alias, QStringLiteral("SELECT count(*) FROM %1 WHERE distance = 1")
                                             .arg(results.Name())),
                      "2000");
    }
}

// What the server cannot map as the tool does is refused before anything
// is written: values that are not finite, values whose squared distances
// would overflow, a key that is not unique, an existing table; a NULL reads
// as 0 as in the tool.
TEST_F(SarnovelInDatabaseTest, UnmappableRecordsAreRefusedAndNothingIsWritten)
{
    SKIP_WITHOUT_POSTGRES(alias);
    // Neuron 0 lies at (0, 0) and neuron 1 at (1, 1); the distances expected further down are
    // computed from these two points.
    const QString map = mapFile("small.map", 2, 1, {{0, 0}, {1, 1}});
    // The second neuron has length 1 (0.36 + 0.64), as fits a map of normalised inputs. It is the
    // flag in the file, not the weights, that this case is about.
    const QString normalizedMap = mapFile("normalized.map", 2, 1, {{0, 0}, {0.6, 0.8}}, true);
    // One refusal: the records, the query over them and the message expected after the "sarnovel:
    // " prefix.
    struct Case {
        const char* name;
        const char* rows; // VALUES of (id, a, b)
        const char* message;
        const char* columns = "*"; // what the records' query selects
        QStringList extra = {};
    };
    // Each case changes one thing about a mappable input. 1e200 squared would be 1e400, beyond the
    // largest double of about 1.8e308; the span in that message starts at 0 because the map's
    // weights count too, the smallest record value being 0.5. 1e-200 squared is too small for a
    // double, which PostgreSQL reports as an error instead of rounding to 0. The NULL policy
    // counts records, not fields, hence 2.
    const Case cases[] = {
        {"NaN", "(1, 0.5, 0.5), (2, 'NaN', 0.25)", "Field a holds nan in database alias 'Server', which is not a "
                                                  "finite number"},
        {"infinity", "(1, 0.5, 0.5), (2, 0.5, '-Infinity')", "Field b holds -inf in database alias 'Server', which is "
                                                            "not a finite number"},
        {"overflow", "(1, 0.5, 0.5), (2, 1e200, 0.25)", "Field a spans 0 .. 1e+200 over the records and the map's "
                                                       "weights: too large a number for the map, whose squared "
                                                       "distances would not be finite numbers"},
        {"duplicate key", "(1, 0.5, 0.5), (2, 0.5, 0.5), (2, 0.75, 0.5)", "Key field id is not unique: 2 names 2 "
                                                                          "records; '--in-database' needs a key that "
                                                                          "names every record once"},
        {"underflow", "(1, 0.5, 0.5), (2, 1e-200, 0.25)", "sarnovel: Cannot map the records inside database alias "
                                                         "'Server': "},
        {"NULL key", "(1, 0.5, 0.5), (NULL, 0.5, 0.5)", "Key field id is NULL in 1 records; '--in-database' needs a "
                                                        "key that names every record once"},
        {"NULLs refused", "(1, 0.5, 0.5), (2, NULL, 0.5), (3, 0.5, NULL)", "2 records hold a NULL in an input field "
                                                                           "(a,b); the NULL policy is fail",
         "*", {"--nulls", "fail"}},
        {"text field", "(1, 0.5, 0.5)", "Field b is of type text; '--in-database' maps integer, real, double precision "
                                        "and numeric fields only",
         "id, a, b::text AS b"},
        {"normalised map", "(1, 0.5, 0.5)", "'--in-database' does not map on a map that normalises its inputs", "*",
         {"--load-map", "NORMALIZED"}},
    };
    for (const Case& c : cases) {
        ServerTestTable source(alias, "sarnovel_indb_bad", {"id integer", "a double precision", "b double precision"},
                               {});
        ASSERT_EQ(serverValue(alias, QStringLiteral("INSERT INTO %1 VALUES %2 RETURNING 1")
                                         .arg(source.Name(), QString::fromLatin1(c.rows))),
                  "1");
        // No helper table is made for this name, since the check below demands that neither it nor
        // its codebook exists. The runs need no --replace for the same reason.
        const QString results = source.Name() + QStringLiteral("_res");
        QStringList extra = c.extra;
        // NORMALIZED is a mark for this loop, not an option value for the tool: it selects the
        // other map file, and the extra options are then cleared so that --load-map is not given
        // twice.
        const bool normalized = extra.contains("NORMALIZED");
        const QString mapPath = normalized ? normalizedMap : map;
        if (normalized)
            extra.clear();
        const ToolRun r = run(QStringList{"map"} +
                              server(QStringLiteral("SELECT %1 FROM %2").arg(QString::fromLatin1(c.columns), source.Name())) +
                              QStringList{"--load-map", mapPath, "--fields", "a,b", "--key", "id", "--clusters", "1",
                                          "--in-database", results} +
                              extra);
        // Status 1 stands for a refusal that depends on the data or the map; a command line that
        // is wrong in itself ends with status 2, as in the last test.
        EXPECT_EQ(r.exitCode, 1) << c.name;
        if (std::string(c.name) == "underflow")
            // The server's own refusal, in its words.
            EXPECT_TRUE(r.err.startsWith(c.message) && r.err.contains("value out of range: underflow"))
                << r.err.toStdString();
        else
            EXPECT_EQ(r.err.toStdString(), "sarnovel: " + std::string(c.message) + "\n") << c.name;
        // Asks the catalog instead of the tables, because counting the rows of a missing table
        // would be an error and not a 0.
        EXPECT_EQ(serverValue(alias, QStringLiteral("SELECT count(*) FROM pg_class WHERE relname IN ('%1', "
                                                    "'%1_codebook')")
                                         .arg(results)),
                  "0")
            << c.name;
    }

    // NULLs read as 0; a second run without --replace is refused and
    // leaves the first run's rows.
    ServerTestTable source(alias, "sarnovel_indb_null", {"id integer", "a double precision", "b double precision"},
                           {{1, QVariant(), 0.875}, {2, 0.875, QVariant()}, {3, QVariant(), QVariant()}});
    ServerTestTable results(alias, "sarnovel_indb_nres", {"dummy integer"}, {});
    CodebookTable codebook(alias, results.Name());
    // Leaves out --replace on purpose: the first run adds it to get past the dummy table, and the
    // last run uses the list as it is to meet the first run's table.
    const QStringList args = QStringList{"map"} + server(QStringLiteral("SELECT * FROM ") + source.Name()) +
                             QStringList{"--load-map", map, "--fields", "a,b", "--key", "id", "--clusters", "1",
                                         "--in-database", results.Name(), "--quiet"};
    const ToolRun first = run(args + QStringList{"--replace"});
    ASSERT_EQ(first.exitCode, 0) << first.err.toStdString();
    // With NULL read as 0, records 1 and 2 lie 0.875 from neuron 0 and about 1.008 from neuron 1;
    // record 3 lies on neuron 0. 0.875 has an exact binary form, so its text is certain.
    EXPECT_EQ(serverValue(alias, QStringLiteral("SELECT string_agg(id || ':' || neuron || ':' || distance, ' ' "
                                                "ORDER BY id) FROM %1")
                                     .arg(results.Name())),
              "1:0:0.875 2:0:0.875 3:0:0");
    // Under --nulls skip the records with a NULL are left out.
    ServerTestTable skipped(alias, "sarnovel_indb_sres", {"dummy integer"}, {});
    CodebookTable skippedCodebook(alias, skipped.Name());
    // The only record without a NULL. It lies 0.25 and 0.125 from neuron 1, so its distance is the
    // root of 0.0625 + 0.015625 = 0.078125, the 0.2795084971874737 expected below.
    serverValue(alias, QStringLiteral("INSERT INTO %1 VALUES (4, 0.75, 0.875)").arg(source.Name()));
    const ToolRun skip = run(QStringList{"map"} + server(QStringLiteral("SELECT * FROM ") + source.Name()) +
                             QStringList{"--load-map", map, "--fields", "a,b", "--key", "id", "--clusters", "1",
                                         "--nulls", "skip", "--in-database", skipped.Name(), "--replace", "--quiet"});
    ASSERT_EQ(skip.exitCode, 0) << skip.err.toStdString();
    EXPECT_EQ(serverValue(alias, QStringLiteral("SELECT string_agg(id || ':' || neuron || ':' || distance, ' ' "
                                                "ORDER BY id) FROM %1")
                                     .arg(skipped.Name())),
              "4:1:0.2795084971874737");
    // Puts the source back to the three records the first run mapped.
    serverValue(alias, QStringLiteral("DELETE FROM %1 WHERE id = 4").arg(source.Name()));

    // Status 1 again and not 2: whether the table exists is known only from the server.
    const ToolRun again = run(args);
    EXPECT_EQ(again.exitCode, 1);
    EXPECT_EQ(again.err.toStdString(), "sarnovel: Table '" + results.Name().toStdString() +
                                           "' already exists in database alias 'Server'; give '--replace' to replace "
                                           "it\n");
    EXPECT_EQ(serverValue(alias, QStringLiteral("SELECT count(*) FROM %1").arg(results.Name())), "3");
}

// Where the server cannot map, the command line is refused (status 2).
TEST_F(SarnovelInDatabaseTest, CommandLinesThatCannotMapInTheServerAreRefused)
{
    // A SQLite file, so this test needs no server and does not skip.
    TestDatabase db;
    db.CreateTable(QStringLiteral("t"), {"id INTEGER", "a REAL"}, {{1, 0.5}});
    const QString map = mapFile("one.map", 2, 1, {{0}, {1}});
    const QStringList base{"map", "--database", db.FileName(), "--table", "t", "--load-map", map, "--fields", "a",
                           "--key", "id", "--clusters", "1"};
    struct Case {
        QStringList extra;
        std::string message;
    };
    // All cases run on SQLite, yet only the first is refused for it: the clashes between options
    // and the check of the table name come before the look at the kind of database. "T" is taken
    // for the source table t, so names are compared without regard to case.
    const Case cases[] = {
        {{"--in-database", "r"}, "option '--in-database' maps inside a PostgreSQL server; database '" +
                                     db.FileName().toStdString() + "' is SQLite: map it without '--in-database'"},
        {{"--in-database", "r", "--report", path("r.json")}, "options '--in-database' and '--report' exclude each other"},
        {{"--in-database", "r", "--stream"}, "options '--in-database' and '--stream' exclude each other"},
        {{"--in-database", "T"}, "invalid value 'T' for option '--in-database': a table the records come from"},
    };
    for (const Case& c : cases) {
        const ToolRun r = run(base + c.extra);
        EXPECT_EQ(r.exitCode, 2) << c.message;
        EXPECT_EQ(r.err.toStdString(), "sarnovel: " + c.message + "\n");
    }
}

} // namespace
