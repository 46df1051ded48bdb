// A PostgreSQL query read in batches gives, batch after batch, exactly what
// the same query read whole gives: every value down to the bits of its
// double, each NULL, field type, field name and kept server text, for the
// edge values of every column type, and for queries with columns of other
// types too.

#include "ServerTable.h"
#include "TestSupport.h"

#include "db/Aliases.h"
#include "db/Query.h"

#include <QSqlError>
#include <QSqlQuery>

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

namespace {

/// What a field holds, down to the bits of its double.
QString fieldFacts(TField& f)
{
    QString facts = QStringLiteral("%1=%2:").arg(f.FieldName()).arg(static_cast<int>(f.DataType()));
    if (f.IsNull())
        return facts + QStringLiteral("null");
    QString bits;
    if (f.DataType() != ftString) {
        const double v = f.AsFloat();
        quint64 raw = 0;
        std::memcpy(&raw, &v, sizeof raw);
        bits = QString::number(raw, 16);
    }
    return facts + QStringLiteral("%1:%2:%3").arg(f.AsString(), f.ExactText(), bits);
}

/// Every record of the query read in batches of `batch` records (0: whole),
/// one line per record; the field list of each batch with records as a line
/// of its own.
QStringList readAll(const QString& alias, const QString& sql, int batch)
{
    TQuery q;
    q.setDatabaseName(alias);
    q.SQL().Add(sql);
    q.setBatchSize(batch);
    q.Open();
    QStringList lines;
    for (;;) {
        QStringList header;
        for (int i = 0; i < q.FieldCount(); ++i)
            header << QStringLiteral("%1/%2")
                          .arg(q.Fields(i)->FieldName())
                          .arg(static_cast<int>(q.Fields(i)->DataType()));
        // (a batch without records types a column of no declared type,
        // such as bytes, as a number)
        if (q.RecordCount() > 0)
            lines << QStringLiteral("fields ") + header.join(u',');
        for (q.First(); !q.Eof(); q.Next()) {
            QStringList fields;
            for (int i = 0; i < q.FieldCount(); ++i)
                fields << fieldFacts(*q.Fields(i));
            lines << fields.join(QLatin1Char('|'));
        }
        if (batch == 0 || q.RecordCount() < batch)
            return lines;
        q.NextBatch();
    }
}

/// The record lines alone (the field lines come once per batch).
QStringList records(const QStringList& lines)
{
    QStringList out;
    for (const QString& l : lines)
        if (!l.startsWith(QLatin1String("fields ")))
            out << l;
    return out;
}

class TQueryBatchValuesServerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        alias = PostgresTestAlias();
        SKIP_WITHOUT_POSTGRES(alias);
        table = std::make_unique<ServerTestTable>(
            alias, "sarnovel_batch_values",
            QStringList{"k integer PRIMARY KEY", "i2 smallint", "i4 integer", "i8 bigint", "f4 real",
                        "f8 double precision", "n numeric", "t text", "v varchar(12)", "c char(5)", "d date",
                        "b boolean", "y bytea"},
            std::vector<std::vector<QVariant>>{});
        // One record per line: the edge values of each type, and NULLs in
        // every column.
        const char* const rows[] = {
            "1, -32768, -2147483648, -9223372036854775808, '-0', '-0', 0.1, 'Grüße, ☃ 𝄞', '', 'ab', "
            "'2024-02-29', true, '\\x00ff'",
            "2, 32767, 2147483647, 9223372036854775807, 0.1, 'NaN', '1e-400', '', 'x', '', '1899-12-30', false, ''",
            "3, 0, 0, 0, 'NaN', 'Infinity', 'NaN', 'x', 'ä', 'äöü', NULL, NULL, NULL",
            "4, 1, 1, 1, 'Infinity', '-Infinity', 'Infinity', ' lead', 'trail ', ' c ', '0001-01-01', true, "
            "'\\x41'",
            "5, -1, -1, -1, '-Infinity', 4.9e-324, 123456789012345678901234567890.123, 'a', 'b', 'c', NULL, "
            "false, NULL",
            "6, NULL, 7, 8, 1e-45, 2.2250738585072014e-308, -0.000001234, NULL, 'v', 'c', NULL, NULL, NULL",
            "7, 2, NULL, 9, 3.4028235e38, 1.7976931348623157e308, '-Infinity', 't', NULL, 'c', NULL, NULL, NULL",
            "8, 3, 10, NULL, 1.1, 0.1, 12.30, 't', 'v', NULL, NULL, NULL, NULL",
            "9, 4, 11, 12, NULL, 1e-310, 10000, 't', 'v', 'c', NULL, NULL, NULL",
            "10, 5, 12, 13, 16777217, NULL, 0.0001, 't', 'v', 'c', NULL, NULL, NULL",
            "11, 6, 13, 14, 1.17549435e-38, 'Infinity'::float8 * 0, NULL, 't', 'v', 'c', NULL, NULL, NULL",
            "12, 7, 14, 15, 3.14159274, -1.5, 1e300, 't', 'v', 'c', NULL, NULL, NULL",
            "13, 8, 15, 16, 100, 1e22, 1e400, 't', 'v', 'c', NULL, NULL, NULL",
            "14, 9, 16, 17, -7.5, 123456789.125, 0.12345678901234567890123456789012345678901234567890, 't', 'v', "
            "'c', NULL, NULL, NULL",
            "15, 10, 17, 18, 2e-40, -2.5e-320, -99999999.99990000, 't', 'v', 'c', NULL, NULL, NULL",
            "16, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL",
            "17, 11, 18, 19, 0, 0, 0, 't', 'v', 'c', NULL, NULL, NULL",
            "18, 12, 19, 20, 5, 5, 0.000, 't', 'v', 'c', NULL, NULL, NULL",
        };
        QSqlQuery q(TDatabaseAliases::Instance().Database(alias));
        for (const char* row : rows)
            ASSERT_TRUE(q.exec(QStringLiteral("INSERT INTO %1 VALUES (%2)").arg(table->Name(), QString::fromUtf8(row))))
                << row << ": " << q.lastError().text().toStdString();
    }

    QString alias;
    std::unique_ptr<ServerTestTable> table;
};

TEST_F(TQueryBatchValuesServerTest, BatchesGiveTheWholeReadsValuesOfEveryType)
{
    const QString t = table->Name();
    struct Case {
        const char* what;
        QString sql;
    };
    const Case cases[] = {
        {"integers, floats, numerics and texts",
         QStringLiteral("SELECT k, i2, i4, i8, f4, f8, n, t, v, c FROM %1 ORDER BY k").arg(t)},
        {"names and expressions of the same types",
         QStringLiteral("SELECT n AS \"Zahl ä\", f4 * 2 AS doubled, i2::bigint + i4 AS \"sum\", t || v AS joined, "
                        "k::numeric / 7 AS seventh, k::numeric(12, 3) AS scaled FROM %1 ORDER BY k DESC")
             .arg(t)},
        {"a date, a boolean and bytes among them",
         // (bytes have no declared field type: a batch types them by its values,
         // so they are never NULL here)
         QStringLiteral("SELECT k, f8, d, n, b, coalesce(y, '\\x01') AS y, t FROM %1 ORDER BY k").arg(t)},
        {"a column of NULLs only", QStringLiteral("SELECT k, NULL::numeric AS nn, NULL::real AS nr, NULL::text AS nt "
                                                  "FROM %1 ORDER BY k")
                                       .arg(t)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QStringList whole = readAll(alias, c.sql, 0);
        ASSERT_EQ(records(whole).size(), 18);
        for (const int batch : {1, 2, 5, 17, 18, 100}) {
            SCOPED_TRACE(batch);
            const QStringList batched = readAll(alias, c.sql, batch);
            EXPECT_EQ(records(batched).join(u'\n').toStdString(), records(whole).join(u'\n').toStdString());
            // Every batch's fields are the whole read's.
            for (const QString& line : batched) {
                if (line.startsWith(QLatin1String("fields "))) {
                    EXPECT_EQ(line.toStdString(), whole.first().toStdString());
                }
            }
        }
    }
}

// With extra_float_digits of 0 or less the server writes floats with fewer
// digits than they hold, and the batches give what that text gives; above 0
// it writes their shortest exact text, which the binary read rebuilds.
TEST_F(TQueryBatchValuesServerTest, BatchesFollowTheServersFloatDigits)
{
    const QString sql = QStringLiteral("SELECT k, f4, f8, f4::float8 / 3 AS third, 1.0 / k AS n FROM %1 ORDER BY k")
                            .arg(table->Name());
    struct Case {
        const char* digits;
        bool asBefore; // the whole read as with the digits before
    };
    // (from 1 on the server writes the shortest exact text)
    const Case cases[] = {{"-15", false}, {"0", false}, {"1", false}, {"3", true}};
    QStringList before;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.digits);
        TDatabaseAlias a = TDatabaseAliases::Instance().Alias(alias);
        a.ConnectOptions = QStringLiteral("options='-c extra_float_digits=%1'").arg(QLatin1String(c.digits));
        const QString digitsAlias = QStringLiteral("sarnovel-float-digits");
        TDatabaseAliases::Instance().Register(digitsAlias, a);
        const QStringList whole = records(readAll(digitsAlias, sql, 0));
        ASSERT_EQ(whole.size(), 18);
        // The setting reached the server.
        EXPECT_EQ(whole == before, c.asBefore);
        before = whole;
        for (const int batch : {1, 7, 100}) {
            SCOPED_TRACE(batch);
            EXPECT_EQ(records(readAll(digitsAlias, sql, batch)).join(u'\n').toStdString(),
                      whole.join(u'\n').toStdString());
        }
        TDatabaseAliases::Instance().Unregister(digitsAlias);
    }
}

} // namespace
