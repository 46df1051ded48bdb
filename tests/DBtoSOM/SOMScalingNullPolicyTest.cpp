// The fields' scaling and the NULL policy as a program uses them from the
// library: on an SQLite table, the scaling the command-line tool writes for
// the same table (the files in data/ are its --save-scaling output), the
// scaled copy's values, the scaling file read back, and the records with
// NULLs read as 0, left out or counted for a refusal.

#include "SOMMemoryDataSet.h"
#include "SOMNullPolicy.h"
#include "SOMScaling.h"
#include "TestDatabase.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

const QStringList kFields = {QStringLiteral("x"), QStringLiteral("y")};

/// The table the tool's scaling files in data/ were written for: y of key 2
/// is NULL, and so is the key of the fifth record.
std::unique_ptr<TestDatabase> pointsDatabase()
{
    return std::make_unique<TestDatabase>(
        QStringLiteral("points"), QStringList{"id INTEGER", "x REAL", "y REAL"},
        std::vector<std::vector<QVariant>>{{1, 1.5, 100.0},
                                           {2, 2.25, QVariant()},
                                           {3, -3.0, 250.0},
                                           {4, 4.125, 75.5},
                                           {QVariant(), 10.0, 300.0},
                                           {6, 0.5, 20.0}});
}

/// The values as the components read them: a NULL as 0.
std::vector<double> columnOf(TDataSet& data, const QString& name)
{
    std::vector<double> values;
    TField* f = data.FieldByName(name);
    data.First();
    for (int r = 0; r < data.RecordCount(); ++r, data.Next())
        values.push_back(f->IsNull() ? 0.0 : f->AsFloat());
    data.First();
    return values;
}

struct TScalingCase {
    const char* Name;
    TScaleMethod Method;
    TNullPolicy Policy;
    const char* ToolFile; ///< what the tool's --save-scaling wrote
};

void PrintTo(const TScalingCase& c, std::ostream* out)
{
    *out << c.Name;
}

class SOMScalingPolicyTest : public ::testing::TestWithParam<TScalingCase> {};

// The library's scaling of the table is the tool's, byte for byte; each
// offset and divisor is the mean and sample deviation (z) or the minimum and
// span (range) of the values read, a NULL as 0 unless the policy leaves its
// record out; the scaled copy holds (value - offset) / divisor, and the file
// reads back to the same scaling.
TEST_P(SOMScalingPolicyTest, MatchesTheToolAndScalesEveryValue)
{
    const TScalingCase& c = GetParam();
    auto db = pointsDatabase();
    const QString sql = c.Policy == TNullPolicy::Skip ? SkipNullsSelect(QStringLiteral("points"), QString(), kFields)
                                                      : QStringLiteral("SELECT * FROM points");
    TQuery* query = db->Open(sql);
    ASSERT_EQ(query->RecordCount(), c.Policy == TNullPolicy::Skip ? 5 : 6);

    const TScaling scaling = ComputeScaling(*query, kFields, c.Method);
    const QByteArray bytes = ScalingFileBytes(scaling);
    EXPECT_EQ(bytes, ReadTestData(SARNOVEL_TEST_DATA_DIR, QString::fromLatin1(c.ToolFile)));

    ASSERT_EQ(scaling.Fields.size(), 2u);
    EXPECT_EQ(scaling.Method, c.Method);
    EXPECT_TRUE(scaling.Active());
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(kFields[i].toStdString());
        const std::vector<double> values = columnOf(*query, kFields[i]);
        double sum = 0, low = values[0], high = values[0];
        for (double v : values) {
            sum += v;
            low = std::min(low, v);
            high = std::max(high, v);
        }
        const double mean = sum / static_cast<double>(values.size());
        double squares = 0;
        for (double v : values)
            squares += (v - mean) * (v - mean);
        const double deviation = std::sqrt(squares / static_cast<double>(values.size() - 1));
        const TFieldScaling& f = scaling.Fields[static_cast<std::size_t>(i)];
        EXPECT_EQ(f.Field, kFields[i]);
        if (c.Method == TScaleMethod::ZScore) {
            EXPECT_NEAR(f.Offset, mean, 1e-12 * std::abs(mean));
            EXPECT_NEAR(f.Divisor, deviation, 1e-12 * deviation);
        } else {
            EXPECT_EQ(f.Offset, low);
            EXPECT_EQ(f.Divisor, high - low);
        }

        TComponent owner;
        TMemoryDataSet* scaled = ScaledDataSet(*query, scaling, &owner);
        ASSERT_EQ(scaled->RecordCount(), query->RecordCount());
        TField* field = scaled->FieldByName(kFields[i]);
        scaled->First();
        for (std::size_t r = 0; r < values.size(); ++r, scaled->Next()) {
            ASSERT_FALSE(field->IsNull()) << "record " << r;
            EXPECT_EQ(field->AsFloat(), (values[r] - f.Offset) / f.Divisor) << "record " << r;
            EXPECT_NEAR(scaling.Unscale(i, field->AsFloat()), values[r], 1e-12 * (std::abs(values[r]) + f.Divisor))
                << "record " << r;
        }
        // The key is copied as it is, its NULL too.
        const std::vector<double> keys = columnOf(*scaled, QStringLiteral("id"));
        EXPECT_EQ(keys, columnOf(*query, QStringLiteral("id")));
        scaled->First();
        scaled->MoveBy(c.Policy == TNullPolicy::Skip ? 3 : 4);
        EXPECT_TRUE(scaled->FieldByName(QStringLiteral("id"))->IsNull());
    }

    const TScaling read = ParseScalingFile(bytes, QStringLiteral("points.scaling"));
    EXPECT_EQ(read.Method, scaling.Method);
    ASSERT_EQ(read.Fields.size(), scaling.Fields.size());
    for (std::size_t i = 0; i < read.Fields.size(); ++i) {
        EXPECT_EQ(read.Fields[i].Field, scaling.Fields[i].Field);
        EXPECT_EQ(read.Fields[i].Offset, scaling.Fields[i].Offset);
        EXPECT_EQ(read.Fields[i].Divisor, scaling.Fields[i].Divisor);
    }
    EXPECT_EQ(ScalingFileBytes(read), bytes);
    CheckScalingFields(read, {QStringLiteral("X"), QStringLiteral(" y")}, QStringLiteral("points.scaling"));
    EXPECT_EQ(MessageOf([&] { CheckScalingFields(read, {QStringLiteral("y"), QStringLiteral("x")},
                                                 QStringLiteral("points.scaling")); }),
              QStringLiteral("File 'points.scaling' scales the fields x,y, but the input fields are y,x"));
}

INSTANTIATE_TEST_SUITE_P(Methods, SOMScalingPolicyTest,
                         ::testing::Values(TScalingCase{"z", TScaleMethod::ZScore, TNullPolicy::Zero, "points-z.scaling"},
                                           TScalingCase{"range", TScaleMethod::Range, TNullPolicy::Zero,
                                                        "points-range.scaling"},
                                           TScalingCase{"zSkip", TScaleMethod::ZScore, TNullPolicy::Skip,
                                                        "points-z-skip.scaling"}),
                         [](const ::testing::TestParamInfo<TScalingCase>& info) { return std::string(info.param.Name); });

// The edges: no records scale nothing (offset 0, divisor 1), a field of one
// value cannot be scaled, a field the records lack is named, and a scaling
// file that is none is refused by name.
TEST(SOMScalingTest, EdgesAreRefusedOrLeftUnscaled)
{
    TestDatabase db(QStringLiteral("t"), {"id INTEGER", "x REAL", "c REAL"},
                    {{1, 1.0, 7.0}, {2, QVariant(), 7.0}, {3, 5.0, 7.0}});
    TQuery* none = db.Open(QStringLiteral("SELECT * FROM t WHERE id > 10"));
    for (const TScaleMethod method : {TScaleMethod::ZScore, TScaleMethod::Range}) {
        const TScaling empty = ComputeScaling(*none, {QStringLiteral("x")}, method);
        ASSERT_EQ(empty.Fields.size(), 1u);
        EXPECT_EQ(empty.Fields[0].Offset, 0.0);
        EXPECT_EQ(empty.Fields[0].Divisor, 1.0);
        TComponent owner;
        EXPECT_EQ(ScaledDataSet(*none, empty, &owner)->RecordCount(), 0);

        TQuery* all = db.Open(QStringLiteral("SELECT * FROM t"));
        EXPECT_EQ(MessageOf([&] { ComputeScaling(*all, {QStringLiteral("x"), QStringLiteral("c")}, method); }),
                  QStringLiteral("Field c cannot be scaled: it has the same value in every record"));
        EXPECT_EQ(MessageOf([&] { ComputeScaling(*all, {QStringLiteral("w")}, method); }),
                  QStringLiteral("Field w not found"));
        // One record is one value.
        TQuery* one = db.Open(QStringLiteral("SELECT * FROM t WHERE id = 3"));
        EXPECT_EQ(MessageOf([&] { ComputeScaling(*one, {QStringLiteral("x")}, method); }),
                  QStringLiteral("Field x cannot be scaled: it has the same value in every record"));
    }

    const char* const bad[] = {
        "",
        "[1, 2]",
        R"({"scaling": "none", "fields": [{"field": "x", "offset": 0, "divisor": 1}]})",
        R"({"scaling": "z", "fields": []})",
        R"({"scaling": "z", "fields": [{"field": "x", "offset": 0}]})",
        R"({"scaling": "z", "fields": [{"field": "x", "offset": 0, "divisor": 0}]})",
        R"({"scaling": "range", "fields": [{"field": "x", "offset": "1", "divisor": 2}]})",
        R"({"scaling": "z", "fields": [{"field": "x", "offset": 1e999, "divisor": 2}]})",
    };
    for (const char* text : bad) {
        SCOPED_TRACE(text);
        EXPECT_EQ(MessageOf([&] { ParseScalingFile(QByteArray(text), QStringLiteral("my.scaling")); }),
                  QStringLiteral("File 'my.scaling' is not a scaling file"));
    }
}

// What the NULL policy works from: the walk counts the records with a NULL
// in an input field and names the first by its key (or its number when the
// key is NULL or absent), the skipping select leaves exactly those records
// out, and a value that is no finite number is refused with its record.
TEST(SOMNullPolicyTest, FactsAndSkippingSelectOnATable)
{
    auto db = pointsDatabase();
    db->Exec({QStringLiteral("UPDATE points SET x = NULL WHERE id IS NULL")});
    TQuery* all = db->Open(QStringLiteral("SELECT * FROM points"));

    const TNullFacts keyed = ScanInputFields(*all, kFields, QStringLiteral("id"));
    EXPECT_EQ(keyed.Records, 6);
    EXPECT_EQ(keyed.NullRecords, 2);
    EXPECT_EQ(keyed.FirstRecord, 2);
    EXPECT_TRUE(keyed.HasKey);
    EXPECT_FALSE(keyed.FirstKeyNull);
    EXPECT_EQ(keyed.FirstName(), QStringLiteral("key 2"));
    EXPECT_EQ(all->RecNo(), 1);

    // From the record whose key is NULL on, and without a key field.
    TQuery* tail = db->Open(QStringLiteral("SELECT * FROM points WHERE x IS NULL OR x > 5"));
    const TNullFacts nullKey = ScanInputFields(*tail, kFields, QStringLiteral("id"), 4);
    EXPECT_EQ(nullKey.FirstRecord, 5);
    EXPECT_TRUE(nullKey.FirstKeyNull);
    EXPECT_EQ(nullKey.FirstName(), QStringLiteral("record 5, whose key is NULL"));
    const TNullFacts unkeyed = ScanInputFields(*all, {QStringLiteral("y")}, QString());
    EXPECT_EQ(unkeyed.NullRecords, 1);
    EXPECT_EQ(unkeyed.FirstName(), QStringLiteral("record 2"));

    // Skip: the select leaves out both records and no other.
    TQuery* kept = db->Open(SkipNullsSelect(QStringLiteral("points"), QString(), kFields,
                                            QStringLiteral(" ORDER BY id DESC")));
    EXPECT_EQ(columnOf(*kept, QStringLiteral("id")), (std::vector<double>{6, 4, 3, 1}));
    EXPECT_EQ(ScanInputFields(*kept, kFields, QStringLiteral("id")).NullRecords, 0);
    TQuery* fromText = db->Open(SkipNullsSelect(
        QString(), QStringLiteral("SELECT id, x, y FROM points WHERE id < 4; -- the first three"), kFields));
    EXPECT_EQ(columnOf(*fromText, QStringLiteral("id")), (std::vector<double>{1, 3}));

    // Zero: the scaled copy reads the NULLs as 0, like the components.
    TScaling scaling;
    scaling.Method = TScaleMethod::Range;
    scaling.Fields = {{QStringLiteral("x"), -1.0, 2.0}, {QStringLiteral("y"), 100.0, 10.0}};
    TComponent owner;
    TMemoryDataSet* scaled = ScaledDataSet(*all, scaling, &owner);
    EXPECT_EQ(columnOf(*scaled, QStringLiteral("x")), (std::vector<double>{1.25, 1.625, -1, 2.5625, 0.5, 0.75}));
    EXPECT_EQ(columnOf(*scaled, QStringLiteral("y")), (std::vector<double>{0, -10, 15, -2.45, 20, -8}));

    // Empty, and values that are no finite number.
    EXPECT_EQ(ScanInputFields(*db->Open(QStringLiteral("SELECT * FROM points WHERE id > 99")), kFields,
                              QStringLiteral("id")).Records, 0);
    db->Exec({QStringLiteral("CREATE TABLE odd (id INTEGER, x, y REAL)"),
              QStringLiteral("INSERT INTO odd VALUES (7, 1.0, 2.0), (8, 'many', 3.0)"),
              QStringLiteral("CREATE TABLE huge (id INTEGER, x REAL, y REAL)"),
              QStringLiteral("INSERT INTO huge VALUES (7, 1.0, 9e999)")});
    EXPECT_EQ(MessageOf([&] { ScanInputFields(*db->Open(QStringLiteral("SELECT * FROM odd")), kFields, QStringLiteral("id")); }),
              QStringLiteral("Field x of the record with key 8 holds 'many', which is not a number"));
    EXPECT_EQ(MessageOf([&] { ScanInputFields(*db->Open(QStringLiteral("SELECT * FROM huge")), kFields, QString()); }),
              QStringLiteral("Field y of record 1 holds inf, which is not a finite number"));
    EXPECT_EQ(MessageOf([&] { ScanInputFields(*all, kFields, QStringLiteral("key")); }),
              QStringLiteral("Key field key not found"));
}

} // namespace
