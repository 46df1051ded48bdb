/*
 * Checks which field class and data type a query column gets, and what its values read as in each
 * conversion. The declared column type leads, but the values in the result can override it, and
 * columns without a declaration are typed by their values alone. Each test builds its own
 * database, opens a query and reads through TField pointers. Such a pointer shows the query's
 * current record, so calls to First and Next decide what the next read returns.
 */
#include "TestDatabase.h"

#include "db/DB.h"
#include "db/Query.h"

#include <gtest/gtest.h>

#include <typeinfo>

namespace {

// The first record has a value in every column; the second is null except for its automatic id.
// Column x has no declared type at all.
const QStringList kTypedTable = {
    "CREATE TABLE m (id INTEGER PRIMARY KEY AUTOINCREMENT, i INTEGER, s SMALLINT, w WORD, big BIGINT,"
    " r REAL, c CURRENCY, dec DECIMAL(10,2), num NUMERIC(12,6), t TEXT, v VARCHAR(20), d DATE,"
    " dt DATETIME, ts TIMESTAMP, b BOOLEAN, x)",
    "INSERT INTO m (i, s, w, big, r, c, dec, num, t, v, d, dt, ts, b, x) VALUES"
    " (3, -2, 65535, 5000000000, 2.5, 12.25, 99.95, 0.125, 'text', 'varchar', '2024-05-31',"
    " '2024-05-31 12:00:00', '2000-01-01T06:00:00', 1, 7)",
    "INSERT INTO m (i) VALUES (NULL)",
};

// The class is held as a reference to its type_info, which is valid because typeid objects last
// until the program ends.
struct TypeCase {
    const char* column;
    TFieldType type;
    const std::type_info& cls;
};

TEST(TFieldTest, TypesAndClassesFollowDeclarations)
{
    TestDatabase db(kTypedTable);
    TQuery* q = db.Open("SELECT * FROM m ORDER BY id");
    // DECIMAL(10,2) becomes a currency field but NUMERIC(12,6) a float field. The undeclared x
    // holds 7 and so becomes an integer.
    const TypeCase cases[] = {
        {"id", ftAutoInc, typeid(TAutoIncField)},        {"i", ftInteger, typeid(TIntegerField)},
        {"s", ftSmallint, typeid(TSmallintField)},       {"w", ftWord, typeid(TWordField)},
        {"big", ftLargeint, typeid(TLargeintField)},     {"r", ftFloat, typeid(TFloatField)},
        {"c", ftCurrency, typeid(TCurrencyField)},       {"dec", ftCurrency, typeid(TCurrencyField)},
        {"num", ftFloat, typeid(TFloatField)},           {"t", ftString, typeid(TStringField)},
        {"v", ftString, typeid(TStringField)},           {"d", ftDate, typeid(TDateField)},
        {"dt", ftDateTime, typeid(TDateTimeField)},      {"ts", ftDateTime, typeid(TDateTimeField)},
        {"b", ftBoolean, typeid(TBooleanField)},         {"x", ftInteger, typeid(TIntegerField)},
    };
    // Stops the test if the table and this list differ in length, so a newly added column cannot
    // go unchecked.
    ASSERT_EQ(q->FieldCount(), static_cast<int>(std::size(cases)));
    for (const TypeCase& c : cases) {
        SCOPED_TRACE(c.column);
        TField* f = q->FieldByName(c.column);
        EXPECT_EQ(f->DataType(), c.type);
        // typeid on the object gives its exact class, so a derived or base class would fail here.
        EXPECT_EQ(typeid(*f), c.cls);
    }
}

TEST(TFieldTest, ClassFamilyForNumericTests)
{
    TestDatabase db(kTypedTable);
    TQuery* q = db.Open("SELECT s, w, id, big, c, t, b, d FROM m");
    // The casts test inheritance instead of the exact class, since callers may ask for a family.
    // Small, word and automatic numbers count as TIntegerField; a large integer is numeric but not
    // a TIntegerField, and currency is a TFloatField. Text and booleans are not numeric.
    EXPECT_NE(dynamic_cast<TIntegerField*>(q->FieldByName("s")), nullptr);
    EXPECT_NE(dynamic_cast<TIntegerField*>(q->FieldByName("w")), nullptr);
    EXPECT_NE(dynamic_cast<TIntegerField*>(q->FieldByName("id")), nullptr);
    EXPECT_NE(dynamic_cast<TNumericField*>(q->FieldByName("big")), nullptr);
    EXPECT_EQ(dynamic_cast<TIntegerField*>(q->FieldByName("big")), nullptr);
    EXPECT_NE(dynamic_cast<TFloatField*>(q->FieldByName("c")), nullptr);
    EXPECT_EQ(dynamic_cast<TNumericField*>(q->FieldByName("t")), nullptr);
    EXPECT_EQ(dynamic_cast<TNumericField*>(q->FieldByName("b")), nullptr);
    EXPECT_NE(dynamic_cast<TDateTimeField*>(q->FieldByName("d")), nullptr);
}

struct ValueCase {
    const char* column;
    double asFloat;
    const char* asString;
    std::int64_t asInteger;
    TVariant::Kind variantKind;
};

TEST(TFieldTest, ValuesOfEveryKind)
{
    TestDatabase db(kTypedTable);
    TQuery* q = db.Open("SELECT * FROM m ORDER BY id");
    // Dates read as a count of days with the time as the fraction: noon on 2024-05-31 is 45443.5.
    // As an integer that becomes 45444 while 2.5 becomes 2, because a half goes to the even
    // neighbour. The stored T in the timestamp is shown as a blank.
    const ValueCase cases[] = {
        {"i", 3.0, "3", 3, TVariant::vtInt64},
        {"s", -2.0, "-2", -2, TVariant::vtInt64},
        {"big", 5e9, "5000000000", 5000000000LL, TVariant::vtInt64},
        {"r", 2.5, "2.5", 2, TVariant::vtDouble}, // rounds half to even
        {"c", 12.25, "12.25", 12, TVariant::vtDouble},
        {"t", 0.0, "text", 0, TVariant::vtString},
        {"d", 45443.0, "2024-05-31", 45443, TVariant::vtDouble},
        {"dt", 45443.5, "2024-05-31 12:00:00", 45444, TVariant::vtDouble},
        {"ts", 36526.25, "2000-01-01 06:00:00", 36526, TVariant::vtDouble},
        {"b", 1.0, "True", 1, TVariant::vtBoolean},
    };
    for (const ValueCase& c : cases) {
        SCOPED_TRACE(c.column);
        TField* f = q->FieldByName(c.column);
        EXPECT_FALSE(f->IsNull());
        EXPECT_EQ(f->AsString(), c.asString);
        EXPECT_EQ(f->AsVariant().kind(), c.variantKind);
        // The numbers listed for the text column are fillers: text that is no number raises an
        // error when read as one.
        if (c.variantKind == TVariant::vtString)
            continue;
        EXPECT_EQ(f->AsFloat(), c.asFloat);
        EXPECT_EQ(f->AsInteger(), c.asInteger);
        EXPECT_EQ(f->AsVariant().AsDouble(), c.asFloat);
    }
}

TEST(TFieldTest, NullValues)
{
    TestDatabase db(kTypedTable);
    TQuery* q = db.Open("SELECT i, r, b, d, t FROM m ORDER BY id");
    // Moves to the second record, the one filled with nulls. The loop covers the first four
    // columns, and the text column is handled separately because its null does not read as 0.
    q->Next();
    for (int i = 0; i < 4; ++i) {
        TField* f = q->Fields(i);
        SCOPED_TRACE(f->FieldName().toStdString());
        EXPECT_TRUE(f->IsNull());
        EXPECT_EQ(f->AsFloat(), 0.0);
        EXPECT_EQ(f->AsInteger(), 0);
        EXPECT_EQ(f->AsString(), "");
        EXPECT_TRUE(f->AsVariant().IsNull());
    }
    // A null text has no number in it.
    TField* t = q->FieldByName("t");
    EXPECT_TRUE(t->IsNull());
    try {
        t->AsFloat();
        FAIL() << "no exception";
    } catch (const EConvertError& e) {
        EXPECT_EQ(e.Message(), "'' is not a valid floating point value");
    }
}

TEST(TFieldTest, TextReadAsNumber)
{
    // The blanks round 3.25 are ignored in the conversion, and reading it as an integer rounds it
    // to 3.
    TestDatabase db("t", {"s TEXT"}, {{" 3.25 "}, {"12"}, {"abc"}});
    TQuery* q = db.Open("SELECT s FROM t ORDER BY rowid");
    TField* s = q->Fields(0);
    EXPECT_EQ(s->AsFloat(), 3.25);
    EXPECT_EQ(s->AsInteger(), 3);
    q->Next();
    EXPECT_EQ(s->AsInteger(), 12);
    q->Next();
    // The plus sign turns each lambda into a plain function pointer. Two lambdas have different
    // types, and the braced list needs a single one. Both reads must fail with the same message,
    // even the integer one.
    for (auto read : {+[](TField* f) { f->AsFloat(); }, +[](TField* f) { f->AsInteger(); }}) {
        try {
            read(s);
            FAIL() << "no exception";
        } catch (const EConvertError& e) {
            EXPECT_EQ(e.Message(), "'abc' is not a valid floating point value");
        }
    }
    EXPECT_EQ(s->AsString(), "abc");
}

TEST(TFieldTest, ExpressionColumnsTakeTheirTypeFromValues)
{
    // The large n comes last on purpose. Doubled it is 4000000000, beyond 32 bits, while the first
    // two records give 8 and 10, so the type has to come from the whole result and not from the
    // first record.
    TestDatabase db("p", {"a REAL", "b REAL", "n INTEGER", "name TEXT"},
                    {{3.0, 2.0, 4, "x"}, {1.0, 0.0, 5, "y"}, {2.0, 4.0, 2000000000, "z"}});
    TQuery* q = db.Open("SELECT a/b, n*2, n*3, name || '!', NULL AS empty, b/0 AS never, n FROM p ORDER BY rowid");
    // A column that holds nothing but nulls becomes a float field. The plain column n stays an
    // integer, as 2000000000 still fits into 32 bits.
    const TypeCase cases[] = {
        {"a/b", ftFloat, typeid(TFloatField)},        {"n*2", ftLargeint, typeid(TLargeintField)},
        {"n*3", ftLargeint, typeid(TLargeintField)},  {"name || '!'", ftString, typeid(TStringField)},
        {"empty", ftFloat, typeid(TFloatField)},    {"never", ftFloat, typeid(TFloatField)},
        {"n", ftInteger, typeid(TIntegerField)},
    };
    for (const TypeCase& c : cases) {
        SCOPED_TRACE(c.column);
        TField* f = q->FieldByName(c.column);
        EXPECT_EQ(f->DataType(), c.type);
        EXPECT_EQ(typeid(*f), c.cls);
    }
    TField* ratio = q->FieldByName("a/b");
    EXPECT_EQ(ratio->AsFloat(), 1.5);
    q->Next();
    EXPECT_TRUE(ratio->IsNull()); // SQLite divides by zero to NULL
    EXPECT_EQ(ratio->AsFloat(), 0.0);
    q->Next();
    EXPECT_EQ(ratio->AsFloat(), 0.5);
    EXPECT_EQ(q->FieldByName("n*2")->AsInteger(), 4000000000LL);
    EXPECT_TRUE(q->FieldByName("never")->IsNull());

    // The filter leaves 4 and 5, so the results 5 and 6 fit an ordinary integer field.
    TQuery* small = db.Open("SELECT n + 1 FROM p WHERE n < 100");
    EXPECT_EQ(small->Fields(0)->DataType(), ftInteger);
}

TEST(TFieldTest, ValuesADeclarationCannotHoldChangeTheType)
{
    // One value that does not fit is enough to change a column: 'abc' makes i text, 2.5 makes f a
    // float, 2 makes b an integer, 'someday' makes d text and a time of day makes dd a date with
    // time. Column r stays a float, because SQLite converts '2.5' to a number when storing it in a
    // REAL column.
    TestDatabase db({
        "CREATE TABLE odd (i INTEGER, f INTEGER, b BOOLEAN, d DATE, dd DATE, r REAL)",
        "INSERT INTO odd VALUES (5, 1, 0, 'someday', '2024-01-02', 1.5)",
        "INSERT INTO odd VALUES ('abc', 2.5, 2, '2024-01-01', '2024-01-02 03:04:05', '2.5')",
    });
    TQuery* q = db.Open("SELECT * FROM odd ORDER BY rowid");
    const TypeCase cases[] = {
        {"i", ftString, typeid(TStringField)},      {"f", ftFloat, typeid(TFloatField)},
        {"b", ftInteger, typeid(TIntegerField)},    {"d", ftString, typeid(TStringField)},
        {"dd", ftDateTime, typeid(TDateTimeField)}, {"r", ftFloat, typeid(TFloatField)},
    };
    for (const TypeCase& c : cases) {
        SCOPED_TRACE(c.column);
        EXPECT_EQ(q->FieldByName(c.column)->DataType(), c.type);
        EXPECT_EQ(typeid(*q->FieldByName(c.column)), c.cls);
    }
    // Nothing is lost on the way.
    EXPECT_EQ(q->FieldByName("i")->AsString(), "5");
    // This value was stored as a bare date; since the column now carries times, it is shown with
    // midnight.
    EXPECT_EQ(q->FieldByName("dd")->AsString(), "2024-01-02 00:00:00");
    q->Next();
    EXPECT_EQ(q->FieldByName("i")->AsString(), "abc");
    EXPECT_EQ(q->FieldByName("f")->AsFloat(), 2.5);
    EXPECT_EQ(q->FieldByName("b")->AsInteger(), 2);
    EXPECT_EQ(q->FieldByName("d")->AsString(), "2024-01-01");
    EXPECT_EQ(q->FieldByName("dd")->AsString(), "2024-01-02 03:04:05");
}

TEST(TFieldTest, IntegersBeyondDoublePrecisionStayExact)
{
    // 2 to the power of 53, plus 1, is 9007199254740993, the first positive integer a double
    // cannot represent.
    const std::int64_t big = (std::int64_t(1) << 53) + 1;
    TestDatabase db("l", {"v INTEGER"}, {{QVariant::fromValue<qlonglong>(big)}, {QVariant::fromValue<qlonglong>(-big)}});
    TQuery* q = db.Open("SELECT v FROM l ORDER BY rowid");
    TField* v = q->Fields(0);
    EXPECT_EQ(v->DataType(), ftLargeint);
    EXPECT_EQ(v->AsInteger(), big);
    EXPECT_EQ(v->AsString(), "9007199254740993");
    // As doubles both sides would be 9007199254740992 and compare equal; the result 1 requires an
    // integer comparison.
    EXPECT_EQ(v->AsVariant().Compare(TVariant(big - 1)), 1);
    // The other record holds the negated value, so one record passes.
    q->setFilter("v = 9007199254740993");
    q->setFiltered(true);
    EXPECT_EQ(q->RecordCount(), 1);
}

TEST(TFieldTest, BooleansFromTextAndNumbers)
{
    // The column mixes numbers with text in different case, and all of it must still be read as
    // booleans.
    TestDatabase db({"CREATE TABLE f (flag BOOL)", "INSERT INTO f VALUES (1), ('false'), (0), ('TRUE'), (NULL)"});
    TQuery* q = db.Open("SELECT flag FROM f ORDER BY rowid");
    TField* flag = q->Fields(0);
    EXPECT_EQ(flag->DataType(), ftBoolean);
    QStringList seen;
    for (q->First(); !q->Eof(); q->Next())
        seen << flag->AsString() + "/" + QString::number(flag->AsFloat());
    // A null gives empty text and the number 0, so its text still tells it apart from false.
    EXPECT_EQ(seen, (QStringList{"True/1", "False/0", "False/0", "True/1", "/0"}));
}

} // namespace

TEST(TFieldTest, NumberTextFollowsTheRecordAndTheReopenedData)
{
    // The second x is null, so a text left over from the first record would show up there as 0.5.
    TestDatabase db("t", {"id INTEGER", "x REAL"}, {{12, 0.5}, {15, QVariant()}});
    TQuery* q = db.Open(QStringLiteral("SELECT id, x FROM t ORDER BY id"));
    TField* id = q->FieldByName(QStringLiteral("id"));
    TField* x = q->FieldByName(QStringLiteral("x"));
    // Read each record twice: the second read must give the same text.
    for (int pass = 0; pass < 2; ++pass) {
        q->First();
        EXPECT_EQ(id->AsString(), QStringLiteral("12"));
        EXPECT_EQ(x->AsString(), QStringLiteral("0.5"));
        q->Next();
        EXPECT_EQ(id->AsString(), QStringLiteral("15"));
        EXPECT_EQ(x->AsString(), QString());
    }
    q->Close();
    // The query is closed before the change and opened again after it, so 12 must now read as 112
    // and no text from the earlier result may survive. The field is looked up anew instead of
    // reusing the pointer from before the close.
    db.Exec({QStringLiteral("UPDATE t SET id = id + 100")});
    q->Open();
    q->First();
    EXPECT_EQ(q->FieldByName(QStringLiteral("id"))->AsString(), QStringLiteral("112"));
}
