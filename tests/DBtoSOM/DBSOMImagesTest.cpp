// The four value images a display control asks for: field planes (largest
// or average value per neuron), the hit map, the U-matrix and the clusters.
#include "DBSOMFixtures.h"

#include <gtest/gtest.h>

namespace {

enum class Plane { Field, UMatrix, HitMap, Clusters };

/// Output storage filled with marks that no image writes.
struct Image {
    explicit Image(int n) : Filled(static_cast<std::size_t>(n), -7), Values(static_cast<std::size_t>(n), -7.5) {}
    std::vector<std::int32_t> Filled;
    std::vector<double> Values;
    double MinValue = -7.5;
    double MaxValue = -7.5;
    bool Untouched() const
    {
        for (std::size_t i = 0; i < Filled.size(); ++i) {
            if (Filled[i] != -7 || Values[i] != -7.5)
                return false;
        }
        return MinValue == -7.5 && MaxValue == -7.5;
    }
};

Image Create(TDBSOM& som, Plane plane, const QString& field = QStringLiteral("v"), int size = -1)
{
    const int n = size >= 0 ? size : som.SOMap()->NodeCount();
    Image image(n);
    const auto f = image.Filled.data();
    const auto v = image.Values.data();
    switch (plane) {
    case Plane::Field:
        som.CreateValuesImage(field, f, n, v, n, image.MinValue, image.MaxValue);
        break;
    case Plane::UMatrix:
        som.CreateUMatrixValuesImage(f, n, v, n, image.MinValue, image.MaxValue);
        break;
    case Plane::HitMap:
        som.CreateHitMapValuesImage(f, n, v, n, image.MinValue, image.MaxValue);
        break;
    case Plane::Clusters:
        som.CreateClustersImage(f, n, v, n, image.MinValue, image.MaxValue);
        break;
    }
    return image;
}

/// Expects the call to raise exactly this message and to leave the image
/// untouched.
void ExpectRefused(TDBSOM& som, Plane plane, const QString& message, const QString& field = QStringLiteral("v"),
                   int size = -1)
{
    const int n = size >= 0 ? size : (som.SOMap() != nullptr ? som.SOMap()->NodeCount() : 4);
    Image image(n);
    try {
        switch (plane) {
        case Plane::Field:
            som.CreateValuesImage(field, image.Filled.data(), n, image.Values.data(), n, image.MinValue,
                                  image.MaxValue);
            break;
        case Plane::UMatrix:
            som.CreateUMatrixValuesImage(image.Filled.data(), n, image.Values.data(), n, image.MinValue,
                                         image.MaxValue);
            break;
        case Plane::HitMap:
            som.CreateHitMapValuesImage(image.Filled.data(), n, image.Values.data(), n, image.MinValue,
                                        image.MaxValue);
            break;
        case Plane::Clusters:
            som.CreateClustersImage(image.Filled.data(), n, image.Values.data(), n, image.MinValue,
                                    image.MaxValue);
            break;
        }
        ADD_FAILURE() << "no exception, expected " << message.toStdString();
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), message);
    }
    EXPECT_TRUE(image.Untouched());
}

const Plane AllPlanes[] = {Plane::Field, Plane::UMatrix, Plane::HitMap, Plane::Clusters};

/// On a 3 x 3 grid map: cell (1, 1) holds 3, 7 and 5, cell (0, 0) the first
/// record's 2 and a 4; every other cell is empty. The statistics leave the
/// first record out, so the field's range is 3 .. 7.
std::vector<CellRecord> ValueRecords()
{
    return {
        {1, QStringLiteral("r1"), 0, 0, 2.0},
        {2, QStringLiteral("r2"), 1, 1, 3.0},
        {3, QStringLiteral("r3"), 1, 1, 7.0},
        {4, QStringLiteral("r4"), 1, 1, 5.0},
        {5, QStringLiteral("r5"), 0, 0, 4.0},
    };
}

TEST(TDBSOMImagesTest, FieldPlaneShowsTheLargestOrTheAverageValue)
{
    struct Case {
        TVisualizeMode mode;
        double threeSevenFive;
        double twoFour;
        double minValue;
        double maxValue;
    };
    // Under vmMax a cell is floored at the field's minimum (2 < 3); under
    // vmAvg the range ends at the greatest mean, not at the field's 7.
    const Case cases[] = {
        {vmMax, 7.0, 4.0, 3.0, 7.0},
        {vmAvg, 5.0, 3.0, 3.0, 5.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode == vmMax ? "vmMax" : "vmAvg");
        GridMapping m(3, 3, gtRectangle, ValueRecords());
        m.Som.setVisualizeMode(c.mode);
        m.ComputeAll();
        const Image image = Create(m.Som, Plane::Field);
        EXPECT_EQ(image.Values[4], c.threeSevenFive);
        EXPECT_EQ(image.Values[0], c.twoFour);
        EXPECT_EQ(image.MinValue, c.minValue);
        EXPECT_EQ(image.MaxValue, c.maxValue);
        for (int n = 0; n < 9; ++n) {
            const bool used = n == 0 || n == 4;
            EXPECT_EQ(image.Filled[static_cast<std::size_t>(n)], used ? 1 : 0) << n;
            if (!used) {
                EXPECT_EQ(image.Values[static_cast<std::size_t>(n)], c.minValue) << n;
            }
        }
    }
}

TEST(TDBSOMImagesTest, LargestValueOnlyInTheFirstRecordLiesAboveTheRange)
{
    GridMapping m(3, 3, gtRectangle,
                  {{1, QStringLiteral("r1"), 2, 2, 100.0},
                   {2, QStringLiteral("r2"), 1, 1, 3.0},
                   {3, QStringLiteral("r3"), 1, 1, 7.0}});
    m.ComputeAll();
    const Image image = Create(m.Som, Plane::Field);
    EXPECT_EQ(image.MaxValue, 7.0);
    EXPECT_EQ(image.MinValue, 3.0);
    EXPECT_EQ(image.Values[8], 100.0);
    EXPECT_EQ(image.Values[4], 7.0);
}

TEST(TDBSOMImagesTest, NullValuesStayOutOfTheMaximumAndTheMean)
{
    // The statistics read a null as 0, so the range is 0 .. 5.
    const std::vector<CellRecord> records = {
        {1, QStringLiteral("r1"), 2, 2, 1.0},
        {2, QStringLiteral("r2"), 1, 1, 3.0},
        {3, QStringLiteral("r3"), 1, 1, QVariant()},
        {4, QStringLiteral("r4"), 1, 1, 5.0},
        {5, QStringLiteral("r5"), 0, 0, QVariant()},
    };
    struct Case {
        TVisualizeMode mode;
        double mixed;
    };
    const Case cases[] = {{vmMax, 5.0}, {vmAvg, 4.0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode == vmMax ? "vmMax" : "vmAvg");
        GridMapping m(3, 3, gtRectangle, records);
        m.Som.setVisualizeMode(c.mode);
        m.ComputeAll();
        const Image image = Create(m.Som, Plane::Field);
        EXPECT_EQ(image.MinValue, 0.0);
        EXPECT_EQ(image.Values[4], c.mixed);
        EXPECT_EQ(image.Filled[0], 1) << "a cell of null records still has records";
        EXPECT_EQ(image.Values[0], image.MinValue);
    }
}

TEST(TDBSOMImagesTest, RecordNumbersPastTheEndReadTheLastRecord)
{
    GridMapping m(3, 3, gtRectangle, ValueRecords());
    m.Som.setVisualizeMode(vmAvg);
    m.ComputeAll();
    // The application hides r4 and r5 (numbers 3 and 4) after the mapping;
    // reaching them stops on r3, the last record left.
    m.Query->setFilter(QStringLiteral("name='r1' OR name='r2' OR name='r3'"));
    m.Query->setFiltered(true);
    const Image image = Create(m.Som, Plane::Field);
    EXPECT_EQ(image.Values[4], (3.0 + 7.0 + 7.0) / 3);
    EXPECT_EQ(image.Values[0], (2.0 + 7.0) / 2);
    EXPECT_EQ(image.MinValue, 3.0);
    EXPECT_EQ(image.MaxValue, (3.0 + 7.0 + 7.0) / 3);
}

TEST(TDBSOMImagesTest, FieldPlaneEqualsReadingEachRecordFromTheFirst)
{
    // Three hundred records, some null, spread over the 16 cells of a grid map.
    std::vector<CellRecord> records;
    std::uint32_t seed = 99;
    for (int id = 1; id <= 300; ++id) {
        seed = seed * 1664525u + 1013904223u;
        const int col = static_cast<int>(seed >> 30);
        const int row = static_cast<int>((seed >> 28) & 3u);
        const int v = static_cast<int>((seed >> 8) % 50u);
        records.push_back({id, QStringLiteral("k%1").arg(id), col, row, v % 7 == 0 ? QVariant() : QVariant(v * 0.1)});
    }
    GridMapping m(4, 4, gtRectangle, records);
    m.ComputeAll();
    const Image maxImage = Create(m.Som, Plane::Field);
    m.Som.setVisualizeMode(vmAvg);
    const Image avgImage = Create(m.Som, Plane::Field);

    // Reference: each neuron's records reached one by one from the first
    // record, the statistics' range taken from the vmMax image.
    TField* field = m.Query->FieldByName(QStringLiteral("v"));
    const double fieldMin = maxImage.MinValue;
    double lo = fieldMin;
    double hi = fieldMin;
    for (int n = 0; n < 16; ++n) {
        const auto& list = m.Som.NodeRecords()[static_cast<std::size_t>(n)];
        double largest = fieldMin;
        double sum = 0.0;
        int counted = 0;
        for (std::int32_t r : list) {
            m.Query->First();
            m.Query->MoveBy(r);
            if (field->IsNull())
                continue;
            const double d = field->AsFloat();
            largest = largest < d ? d : largest;
            sum += d;
            ++counted;
        }
        const double mean = counted > 0 ? sum / counted : lo;
        hi = mean > hi ? mean : hi;
        lo = mean < lo ? mean : lo;
        EXPECT_EQ(maxImage.Values[static_cast<std::size_t>(n)], largest) << "neuron " << n;
        EXPECT_EQ(avgImage.Values[static_cast<std::size_t>(n)], mean) << "neuron " << n;
        EXPECT_EQ(avgImage.Filled[static_cast<std::size_t>(n)], list.empty() ? 0 : 1) << "neuron " << n;
    }
    EXPECT_EQ(avgImage.MinValue, lo);
    EXPECT_EQ(avgImage.MaxValue, hi);
}

TEST(TDBSOMImagesTest, EmptyNeuronInEveryPlane)
{
    struct Case {
        Plane plane;
        const char* name;
        std::int32_t filled;
        bool valueIsMin;
        double value;
    };
    const Case cases[] = {
        {Plane::Field, "field", 0, true, 0.0},
        {Plane::HitMap, "hit map", 0, false, 0.0},
        {Plane::UMatrix, "U-matrix", 1, false, 2.0 + std::sqrt(2.0)},
        {Plane::Clusters, "clusters", 1, false, 2.0},
    };
    GridMapping m(3, 3, gtRectangle, ValueRecords());
    m.Som.setNumberOfClusters(9);
    m.ComputeAll();
    ASSERT_TRUE(m.Som.NodeRecords()[2].empty());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Image image = Create(m.Som, c.plane);
        EXPECT_EQ(image.Filled[2], c.filled);
        EXPECT_DOUBLE_EQ(image.Values[2], c.valueIsMin ? image.MinValue : c.value);
    }
}

TEST(TDBSOMImagesTest, HitMapRangeStartsAtZeroEvenWhenEveryNeuronHasRecords)
{
    GridMapping m(2, 1, gtRectangle,
                  {{1, QStringLiteral("r1"), 0, 0}, {2, QStringLiteral("r2"), 1, 0}, {3, QStringLiteral("r3"), 1, 0}});
    m.ComputeAll();
    const Image image = Create(m.Som, Plane::HitMap);
    EXPECT_EQ(image.Values, std::vector<double>({1.0, 2.0}));
    EXPECT_EQ(image.Filled, std::vector<std::int32_t>({1, 1}));
    EXPECT_EQ(image.MinValue, 0.0);
    EXPECT_EQ(image.MaxValue, 2.0);
}

TEST(TDBSOMImagesTest, UMatrixImageCopiesThePlaneAndItsRange)
{
    GridMapping m(3, 2, gtHexagonal, ValueRecords());
    m.ComputeAll();
    const Image image = Create(m.Som, Plane::UMatrix);
    EXPECT_EQ(image.Values, m.Som.UMatrix());
    EXPECT_EQ(image.Filled, std::vector<std::int32_t>(6, 1));
    EXPECT_EQ(image.MinValue, m.Som.UMatrixMin());
    EXPECT_EQ(image.MaxValue, m.Som.UMatrixMax());
}

TEST(TDBSOMImagesTest, ClusterRangeFollowsTheNumberOfClusters)
{
    GridMapping m(3, 3, gtRectangle, ValueRecords());
    m.ComputeAll();
    Image one = Create(m.Som, Plane::Clusters);
    EXPECT_EQ(one.MinValue, 0.0);
    EXPECT_EQ(one.MaxValue, 0.0);
    EXPECT_EQ(one.Values, std::vector<double>(9, 0.0));

    m.Som.setNumberOfClusters(9);
    EXPECT_THROW(m.Som.setNumberOfClusters(10), Exception);
    // The values of the last clustering that succeeded, the range of the
    // number asked for.
    const Image failed = Create(m.Som, Plane::Clusters);
    EXPECT_EQ(failed.Values, std::vector<double>({0, 1, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_EQ(failed.MinValue, 0.0);
    EXPECT_EQ(failed.MaxValue, 9.0);
}

TEST(TDBSOMImagesTest, UnknownFieldIsRefusedWithTheDataSetUntouched)
{
    GridMapping m(3, 3, gtRectangle, ValueRecords());
    m.ComputeAll();
    m.Query->setFilter(QStringLiteral("name='r3' OR name='r4'"));
    m.Query->setFiltered(true);
    m.Query->Next();
    ExpectRefused(m.Som, Plane::Field, QStringLiteral("Field zz is not exists"), QStringLiteral("zz"));
    EXPECT_TRUE(m.Query->Filtered());
    EXPECT_EQ(m.Query->RecNo(), 2);
    EXPECT_EQ(m.Query->RecordCount(), 2);
    EXPECT_FALSE(m.Query->ControlsDisabled());
}

TEST(TDBSOMImagesTest, WithAutoFilterAFieldPlaneCoversEveryCellAndTheFilterComesBack)
{
    GridMapping m(3, 3, gtRectangle, ValueRecords());
    m.Som.setAutoFilter(true);
    m.ComputeAll();
    m.Som.setVizSelX(1);
    m.Som.setVizSelY(1);
    ASSERT_EQ(VisibleNames(*m.Query),
              QStringList({QStringLiteral("r2"), QStringLiteral("r3"), QStringLiteral("r4")}));

    const Image image = Create(m.Som, Plane::Field);
    EXPECT_EQ(image.Values[0], 4.0) << "the records of other cells are read too";
    EXPECT_EQ(image.Values[4], 7.0);
    EXPECT_EQ(image.MinValue, 3.0);
    EXPECT_TRUE(m.Query->Filtered());
    EXPECT_EQ(VisibleNames(*m.Query),
              QStringList({QStringLiteral("r2"), QStringLiteral("r3"), QStringLiteral("r4")}));
    EXPECT_FALSE(m.Query->ControlsDisabled());
}

TEST(TDBSOMImagesTest, NoImageWithoutACompleteMapping)
{
    GridMapping m(3, 3, gtRectangle, ValueRecords());
    for (Plane plane : AllPlanes)
        ExpectRefused(m.Som, plane, QStringLiteral("SOM is not computed"));

    m.ComputeAll();
    m.Map->setYDim(4);
    for (Plane plane : AllPlanes)
        ExpectRefused(m.Som, plane, QStringLiteral("SOM is not computed"));

    // Training starts a new mapping.
    m.Map->setYDim(3);
    m.ComputeAll();
    m.Som.setEpochCounter(3);
    m.Som.setTrainEpoch(3);
    m.Som.Train();
    for (Plane plane : AllPlanes)
        ExpectRefused(m.Som, plane, QStringLiteral("SOM is not computed"));
}

TEST(TDBSOMImagesTest, ClusterImageNeedsAClusteringOfThisMapSize)
{
    GridMapping m(3, 3, gtRectangle, ValueRecords());
    m.Som.setNumberOfClusters(10);
    EXPECT_THROW(m.ComputeAll(), Exception);
    ASSERT_TRUE(m.Som.Computed());
    ExpectRefused(m.Som, Plane::Clusters, QStringLiteral("SOM is not computed"));
    EXPECT_EQ(Create(m.Som, Plane::HitMap).MaxValue, 3.0);
}

TEST(TDBSOMImagesTest, MissingCollaboratorsAndShortStorageAreRefused)
{
    GridMapping m(3, 3, gtRectangle, ValueRecords());
    m.ComputeAll();
    for (Plane plane : AllPlanes)
        ExpectRefused(m.Som, plane, QStringLiteral("Value image needs 9 entries"), QStringLiteral("v"), 8);

    m.Som.setDataSet(nullptr);
    ExpectRefused(m.Som, Plane::Field, QStringLiteral("Visualize dataset is not assigned"));

    TDBSOM bare;
    for (Plane plane : AllPlanes)
        ExpectRefused(bare, plane, QStringLiteral("SOM is not assigned"));
}

} // namespace

TEST(TDBSOMImagesTest, LargeIntegerFieldPlaneHasItsRange)
{
    // One value beyond 32 bits makes the column a large-integer field; its
    // plane must be measured like any field the map trains on.
    const qint64 big = 5000000000LL;
    std::vector<CellRecord> records = ValueRecords();
    records[2].value = big;
    records[3].value = -big;
    GridMapping m(3, 3, gtRectangle, records, QStringLiteral("v INTEGER"));
    ASSERT_NE(dynamic_cast<TLargeintField*>(m.Query->FieldByName("v")), nullptr);
    for (const TVisualizeMode mode : {vmMax, vmAvg}) {
        m.Som.setVisualizeMode(mode);
        m.ComputeAll();
        const Image image = Create(m.Som, Plane::Field);
        // Cell (1, 1) holds 3, 5e9 and -5e9; the first record stays out of
        // the range.
        EXPECT_EQ(image.MinValue, static_cast<double>(-big));
        EXPECT_EQ(image.Values[4], mode == vmMax ? static_cast<double>(big) : 1.0);
        EXPECT_EQ(image.MaxValue, mode == vmMax ? static_cast<double>(big) : 3.0);
    }
}
