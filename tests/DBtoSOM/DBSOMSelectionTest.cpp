// The selected cell, the filter it sets on the dataset, and the registry of
// display controls that every selection repaints.
#include "DBSOMFixtures.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

/// Records on a 3 x 3 grid map: r1 and r4 share cell (1, 1), O'Brien sits
/// alone in cell (0, 2), cell (2, 2) is empty.
std::vector<CellRecord> SelectionRecords()
{
    // The last two numbers are column and row. No record lies in column 2 or in cell (1, 0), so
    // moving the column first can pass through an empty cell.
    return {
        {1, QStringLiteral("r1"), 1, 1},
        {2, QStringLiteral("r2"), 0, 0},
        {3, QStringLiteral("O'Brien"), 0, 2},
        {4, QStringLiteral("r4"), 1, 1},
    };
}

/// A computed grid mapping with AutoFilter, counting AfterFiltering.
struct FilteredMapping : GridMapping {
    // The handler captures this, so a copy of the fixture would still count into the original
    // object. Computing with AutoFilter on can itself raise AfterFiltering, so the counter goes
    // back to zero at the end and tests count only their own selections.
    FilteredMapping() : GridMapping(3, 3, gtRectangle, SelectionRecords())
    {
        Som.setAutoFilter(true);
        Som.setAfterFiltering([this](TObject* sender) {
            EXPECT_EQ(sender, &Som);
            ++Filterings;
        });
        ComputeAll();
        Filterings = 0;
    }
    // Moves the column first, then the row. Each setter filters on its own, so going from (0, 0)
    // to (1, 1) passes through (1, 0) and raises AfterFiltering twice.
    void Select(int x, int y)
    {
        Som.setVizSelX(x);
        Som.setVizSelY(y);
    }
    int Filterings = 0;
};

TEST(TDBSOMSelectionTest, SettersClampToTheGrid)
{
    GridMapping m(4, 3, gtRectangle, {});
    struct Case {
        int value;
        int column;
        int row;
    };
    // One value goes to both axes, which have different limits: columns end at 3, rows at 2. So 3
    // is still a valid column but already one past the last row, and the sums 7 and 6 lie beyond
    // both.
    const Case cases[] = {{-5, 0, 0}, {0, 0, 0}, {2, 2, 2}, {3, 3, 2}, {4 + 3, 3, 2}, {3 + 3, 3, 2}};
    for (const Case& c : cases) {
        m.Som.setVizSelX(c.value);
        m.Som.setVizSelY(c.value);
        EXPECT_EQ(m.Som.VizSelX(), c.column) << c.value;
        EXPECT_EQ(m.Som.VizSelY(), c.row) << c.value;
    }
}

TEST(TDBSOMSelectionTest, WithoutAMapSelectingRaisesAndChangesNothing)
{
    std::vector<QString> log;
    TDBSOM som;
    TTestVisualizer control(&log, QStringLiteral("A"));
    control.setDBSOM(&som);
    for (int axis = 0; axis < 2; ++axis) {
        try {
            // Both setters have to raise, so the loop tries one per pass. The next line is reached
            // only if the setter returned normally.
            axis == 0 ? som.setVizSelX(1) : som.setVizSelY(1);
            ADD_FAILURE() << "no exception";
        } catch (const Exception& e) {
            EXPECT_EQ(e.Message(), QStringLiteral("SOM is not assigned"));
        }
    }
    // The exception must come before any change: the selection is still (0, 0), and the bound
    // control was neither repainted nor told anything.
    EXPECT_EQ(som.VizSelX(), 0);
    EXPECT_EQ(som.VizSelY(), 0);
    EXPECT_TRUE(log.empty());
}

TEST(TDBSOMSelectionTest, CellFilterJoinsOneTermPerRecordInRecordOrder)
{
    FilteredMapping m;
    m.Select(1, 1);
    // Records 1 and 4 share the cell, and their terms follow record order. The filter must also be
    // switched on and the dataset's controls enabled again afterwards.
    EXPECT_EQ(m.Query->Filter(), QStringLiteral("name='r1' OR name='r4'"));
    EXPECT_TRUE(m.Query->Filtered());
    EXPECT_EQ(VisibleNames(*m.Query), QStringList({QStringLiteral("r1"), QStringLiteral("r4")}));
    EXPECT_FALSE(m.Query->ControlsDisabled());
    // The column's setter filtered to cell (1, 0) first, then the row's.
    EXPECT_EQ(m.Filterings, 2);
}

TEST(TDBSOMSelectionTest, KeyWithASingleQuoteIsDoubledAndStillMatches)
{
    FilteredMapping m;
    m.Select(0, 2);
    // Inside a quoted SQL string a single quote is written twice. Left single, the quote in
    // O'Brien would end the string early and break the expression.
    EXPECT_EQ(m.Query->Filter(), QStringLiteral("name='O''Brien'"));
    EXPECT_EQ(VisibleNames(*m.Query), QStringList({QStringLiteral("O'Brien")}));
}

TEST(TDBSOMSelectionTest, EmptyCellGetsTheContradictionAndStillRaisesAfterFiltering)
{
    FilteredMapping m;
    // The mapping is computed again after the key changes. That run may filter by itself, so the
    // counter is cleared once more before the selections.
    m.Som.setKeyField(QStringLiteral("id"));
    m.ComputeAll();
    m.Filterings = 0;
    m.Som.setVizSelX(2);
    m.Som.setVizSelY(2);
    // No value is both equal to 0 and different from 0, so this expression hides every record. An
    // empty filter text would do the opposite and show them all.
    EXPECT_EQ(m.Query->Filter(), QStringLiteral("id= 0 AND id <> 0"));
    EXPECT_TRUE(m.Query->Filtered());
    EXPECT_EQ(m.Query->RecordCount(), 0);
    // Cells (2, 0) and (2, 2) are both empty, and each of the two filterings still reports itself.
    EXPECT_EQ(m.Filterings, 2);
}

TEST(TDBSOMSelectionTest, WithoutAutoFilterSelectingOnlyRepaints)
{
    FilteredMapping m;
    m.Som.setAutoFilter(false);
    // The fixture's own compute may have left a filter active. It is switched off before a marker
    // text is stored, so any later change to the text or the flag must come from the selection.
    m.Query->setFiltered(false);
    m.Query->setFilter(QStringLiteral("name='r2'"));
    std::vector<QString> log;
    TTestVisualizer control(&log, QStringLiteral("A"));
    control.setDBSOM(&m.Som);

    m.Som.setVizSelX(1);
    EXPECT_EQ(log, std::vector<QString>({QStringLiteral("A.Paint(1,0)")}));
    EXPECT_EQ(m.Query->Filter(), QStringLiteral("name='r2'"));
    EXPECT_FALSE(m.Query->Filtered());
    EXPECT_EQ(m.Filterings, 0);
}

TEST(TDBSOMSelectionTest, NoFilterBeforeTheFirstComputeOrWithoutKeyField)
{
    struct Case {
        const char* name;
        bool compute;
        QString keyField;
    };
    // Two separate reasons for not filtering: no computed mapping to look records up in, or no key
    // field to build terms from. In both cases the selection still moves and repaints.
    const Case cases[] = {
        {"before Compute", false, QStringLiteral("name")},
        {"empty KeyField", true, QString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GridMapping m(3, 3, gtRectangle, SelectionRecords());
        m.Som.setKeyField(c.keyField);
        m.Som.setAutoFilter(true);
        int filterings = 0;
        m.Som.setAfterFiltering([&](TObject*) { ++filterings; });
        if (c.compute)
            m.ComputeAll();
        std::vector<QString> log;
        TTestVisualizer control(&log, QStringLiteral("A"));
        control.setDBSOM(&m.Som);

        m.Som.setVizSelY(1);
        EXPECT_EQ(log, std::vector<QString>({QStringLiteral("A.Paint(0,1)")}));
        EXPECT_EQ(m.Query->Filter(), QString());
        EXPECT_FALSE(m.Query->Filtered());
        EXPECT_EQ(m.Query->RecordCount(), 4);
        // The counter is never reset here, so zero also covers the compute made in the second
        // case.
        EXPECT_EQ(filterings, 0);
    }
}

TEST(TDBSOMSelectionTest, RejectedFilterEnablesControlsAndSkipsAfterFiltering)
{
    FilteredMapping m;
    std::vector<QString> log;
    TTestVisualizer control(&log, QStringLiteral("A"));
    control.setDBSOM(&m.Som);
    // The setter accepts the unknown name; the error surfaces only when a selection applies the
    // filter.
    m.Som.setKeyField(QStringLiteral("nosuchfield"));
    EXPECT_THROW(m.Som.setVizSelX(1), EDatabaseError);
    // The new column is stored and painted before the filter is tried, so both survive the
    // exception. The controls must be enabled again on this path too, or bound views would stay
    // frozen, and AfterFiltering is skipped.
    EXPECT_EQ(m.Som.VizSelX(), 1);
    EXPECT_EQ(log, std::vector<QString>({QStringLiteral("A.Paint(1,0)")}));
    EXPECT_FALSE(m.Query->ControlsDisabled());
    EXPECT_EQ(m.Filterings, 0);
}

TEST(TDBSOMSelectionTest, SelectionReadFromAStreamIsClampedBeforeUse)
{
    FilteredMapping m;
    m.Som.setKeyField(QStringLiteral("id"));
    // A stream written by a database map with a larger grid.
    TMemoryStream stream;
    m.Som.SaveToStream(stream);
    QByteArray bytes = stream.Bytes();
    // The selection is the last eight bytes of the stream, two 32-bit integers with the column
    // first. Overwriting them gives cell (7, 9), outside the 3 x 3 grid.
    const std::int32_t far[2] = {7, 9};
    bytes.replace(bytes.size() - 8, 8, reinterpret_cast<const char*>(far), 8);
    TMemoryStream wide(bytes);
    m.Som.LoadFromStream(wide);
    // Loading keeps the value as read; the clamping happens in the compute below, which turns 7
    // and 9 into 2 and 2.
    ASSERT_EQ(m.Som.VizSelX(), 7);

    EXPECT_EQ(m.ComputeAll(), 4);
    EXPECT_EQ(m.Som.VizSelX(), 2);
    EXPECT_EQ(m.Som.VizSelY(), 2);
    EXPECT_EQ(m.Query->Filter(), QStringLiteral("id= 0 AND id <> 0"));
    // Loading raises no event; the compute filters once, for the clamped cell, which is empty.
    EXPECT_EQ(m.Filterings, 1);
}

TEST(TDBSOMSelectionTest, RegistryKeepsEachControlOnceInRegistrationOrder)
{
    GridMapping m(3, 3, gtRectangle, {});
    std::vector<QString> log;
    TTestVisualizer a(&log, QStringLiteral("A"));
    TTestVisualizer b(&log, QStringLiteral("B"));
    TTestVisualizer stranger(&log, QStringLiteral("S"));
    // B is bound before A so that registration order differs from name order. Adding B a second
    // time must leave the count at two.
    b.setDBSOM(&m.Som);
    a.setDBSOM(&m.Som);
    TDBSOMTestAccess::AddVisualizer(m.Som, &b);
    // This is a reference to the live list, so the later counts reflect each change without
    // fetching it again.
    const TStrings& registry = TDBSOMTestAccess::Visualizers(m.Som);
    ASSERT_EQ(registry.Count(), 2);
    EXPECT_EQ(registry.Strings(0), QStringLiteral("B"));
    EXPECT_EQ(registry.Objects(1), &a);

    TDBSOMTestAccess::DelVisualizer(m.Som, &stranger);
    EXPECT_EQ(registry.Count(), 2);

    m.Som.setVizSelX(2);
    EXPECT_EQ(log, std::vector<QString>({QStringLiteral("B.Paint(2,0)"), QStringLiteral("A.Paint(2,0)")}));

    log.clear();
    // Unbinding removes the control and writes nothing to its log, so the next repaint reaches A
    // alone.
    b.setDBSOM(nullptr);
    m.Som.setVizSelY(1);
    EXPECT_EQ(log, std::vector<QString>({QStringLiteral("A.Paint(2,1)")}));
}

TEST(TDBSOMSelectionTest, DestroyedControlLeavesTheRegistry)
{
    GridMapping m(3, 3, gtRectangle, {});
    std::vector<QString> log;
    TTestVisualizer keeper(&log, QStringLiteral("K"));
    keeper.setDBSOM(&m.Som);
    {
        // Two ways for a bound control to end: this one leaves scope while bound, the other calls
        // DropBinding before it is deleted. A pointer left behind in either case would be used by
        // the next repaint.
        TTestVisualizer polite(&log, QStringLiteral("P"));
        polite.setDBSOM(&m.Som);
    }
    auto* careless = new TTestVisualizer(&log, QStringLiteral("C"));
    careless->setDBSOM(&m.Som);
    careless->DropBinding();
    delete careless;

    ASSERT_EQ(TDBSOMTestAccess::Visualizers(m.Som).Count(), 1);
    m.Som.setVizSelX(1);
    EXPECT_EQ(log, std::vector<QString>({QStringLiteral("K.Paint(1,0)")}));
}

TEST(TDBSOMSelectionTest, ControlDestroyedDuringARepaintIsNotCalledAgain)
{
    GridMapping m(3, 3, gtRectangle, {});
    std::vector<QString> log;
    auto* first = new TTestVisualizer(&log, QStringLiteral("A"));
    auto* second = new TTestVisualizer(&log, QStringLiteral("B"));
    first->setDBSOM(&m.Som);
    second->setDBSOM(&m.Som);
    // A's paint destroys B while the repaint is still going through the registry, so the repaint
    // must not rely on pointers collected beforehand. The capture is by reference because
    // FreeAndNil also clears the variable.
    first->OnPaint = [&second]() { FreeAndNil(second); };
    m.Som.setVizSelX(1);
    EXPECT_EQ(log, std::vector<QString>({QStringLiteral("A.Paint(1,0)")}));
    EXPECT_EQ(TDBSOMTestAccess::Visualizers(m.Som).Count(), 1);
    delete first;
}

TEST(TDBSOMSelectionTest, DestroyingTheDatabaseMapDetachesItsControls)
{
    std::vector<QString> log;
    TTestVisualizer a(&log, QStringLiteral("A"));
    TTestVisualizer b(&log, QStringLiteral("B"));
    {
        TDBSOM som;
        som.setSOMap(MakeGridMap(2, 2, gtRectangle));
        a.setDBSOM(&som);
        b.setDBSOM(&som);
    }
    // The controls outlive the map, so its destructor has to clear their pointers. Each gets
    // exactly one Detach; the order between them is left open.
    EXPECT_EQ(a.DBSOM(), nullptr);
    EXPECT_EQ(b.DBSOM(), nullptr);
    EXPECT_EQ(log.size(), 2u);
    EXPECT_NE(std::find(log.begin(), log.end(), QStringLiteral("A.Detach")), log.end());
    EXPECT_NE(std::find(log.begin(), log.end(), QStringLiteral("B.Detach")), log.end());
    // Binding them anew works as for fresh controls.
    TDBSOM other;
    a.setDBSOM(&other);
    EXPECT_EQ(TDBSOMTestAccess::Visualizers(other).Count(), 1);
}

} // namespace

namespace {

/// A computed 3 x 3 grid mapping with AutoFilter over pts(k <keyDecl>, a, b),
/// the key column named keyName; record i's key is keys[i] (QVariant() is
/// NULL) and it lies in cell cells[i].
struct KeyedMapping {
    // The column name is put in double quotes, with embedded ones doubled, so names such as reg no
    // are valid in the table definition. Compute comes last because it needs the map, dataset,
    // fields and key set before it.
    KeyedMapping(const QString& keyName, const QString& keyType, const std::vector<QVariant>& keys,
                 const std::vector<std::pair<int, int>>& cells)
        : Db(QStringLiteral("pts"), {"\"" + QString(keyName).replace("\"", "\"\"") + "\" " + keyType, "a REAL", "b REAL"},
             Rows(keys, cells)),
          Query(Db.Open(QStringLiteral("SELECT * FROM pts ORDER BY rowid")))
    {
        Som.setSOMap(MakeGridMap(3, 3, gtRectangle));
        Som.setDataSet(Query);
        Som.setInputFieldNames({QStringLiteral("a"), QStringLiteral("b")});
        Som.setKeyField(keyName);
        Som.setNumberOfClusters(1);
        Som.setAutoFilter(true);
        Som.Compute();
    }
    static std::vector<std::vector<QVariant>> Rows(const std::vector<QVariant>& keys,
                                                   const std::vector<std::pair<int, int>>& cells)
    {
        std::vector<std::vector<QVariant>> rows;
        // Keys and cells are parallel lists, so cells needs at least as many entries as keys. The
        // cell's column and row are stored directly as the fields a and b.
        for (std::size_t i = 0; i < keys.size(); ++i)
            rows.push_back({keys[i], static_cast<double>(cells[i].first), static_cast<double>(cells[i].second)});
        return rows;
    }
    /// Selects the cell and returns the record numbers (rowid order, from 0)
    /// that the dataset then shows.
    std::vector<int> Show(int x, int y)
    {
        Som.setVizSelX(x);
        Som.setVizSelY(y);
        std::vector<int> shown;
        TField* a = Query->FieldByName("a");
        TField* b = Query->FieldByName("b");
        // Each visible record is reported as column + 10 * row: one in cell (1, 1) gives 11, one
        // in (2, 0) gives 2. Records sharing a cell therefore give equal numbers.
        for (Query->First(); !Query->Eof(); Query->Next())
            shown.push_back(static_cast<int>(a->AsInteger() + 10 * b->AsInteger()));
        return shown;
    }
    // Declaration order matters: Query is opened from Db, and members are destroyed in reverse, so
    // Som goes before the database it reads.
    TestDatabase Db;
    TQuery* Query;
    TDBSOM Som;
};

} // namespace

TEST(TDBSOMSelectionTest, KeyFieldThatIsNoPlainWordIsQuotedInTheFilter)
{
    struct Case {
        const char* name;
        const char* written;
    };
    // Only the plain word stays bare. A space, a hyphen, a leading digit, an apostrophe or
    // non-ASCII letters each lead to double quotes. The apostrophe is not doubled in the name,
    // while the one in the key value k'3 is.
    const Case cases[] = {
        {"regno", "regno"},
        {"reg no", "\"reg no\""},
        {"reg-no", "\"reg-no\""},
        {"1st", "\"1st\""},
        {"x'y", "\"x'y\""},
        {"рег номер", "\"рег номер\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString name = QString::fromUtf8(c.name);
        const QString w = QString::fromUtf8(c.written);
        // Two records in cell (1, 1), one in (0, 0), none in (2, 2).
        KeyedMapping m(name, "TEXT", {"k1", "k2", "k'3"}, {{1, 1}, {0, 0}, {1, 1}});
        EXPECT_EQ(m.Show(1, 1), (std::vector<int>{11, 11}));
        EXPECT_EQ(m.Query->Filter(), w + "='k1' OR " + w + "='k''3'");
        EXPECT_EQ(m.Show(0, 0), (std::vector<int>{0}));
        EXPECT_EQ(m.Show(2, 2), (std::vector<int>{}));
        EXPECT_EQ(m.Query->Filter(), w + "= 0 AND " + w + " <> 0");
    }
}

TEST(TDBSOMSelectionTest, RecordsWithANullKeyAreShownInTheirCell)
{
    struct Case {
        const char* type;
        std::vector<QVariant> keys;
    };
    // Cell (1, 1) holds the null key and 4, (0, 0) holds 2 and 3, (2, 0)
    // holds 5 alone.
    const Case cases[] = {
        {"INTEGER", {QVariant(), 2, 3, 4, 5}},
        {"REAL", {QVariant(), 2.5, 3.5, 4.5, 5.5}},
        {"TEXT", {QVariant(), "b", "c", "d", "e"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        KeyedMapping m("id", c.type, c.keys, {{1, 1}, {0, 0}, {0, 0}, {1, 1}, {2, 0}});
        // Two results of 11 mean that the record with the null key is visible beside its
        // neighbour.
        EXPECT_EQ(m.Show(1, 1), (std::vector<int>{11, 11}));
        // A null key contributes the term id='' and the other record its key as text, so the
        // INTEGER case gives id='' OR id='4'.
        EXPECT_EQ(m.Query->Filter(), "id='' OR id='" + QVariant(c.keys[3]).toString() + "'");
        EXPECT_EQ(m.Show(0, 0), (std::vector<int>{0, 0}));
        EXPECT_EQ(m.Show(2, 0), (std::vector<int>{2}));
    }
}
