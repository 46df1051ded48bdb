// The tool and a program using the library scale a table alike: the file the
// tool's --save-scaling writes is, byte for byte, the library's scaling of the
// records the tool trained on (all of them, NULLs read as 0, or those the
// skipping select keeps).

#include "SOMNullPolicy.h"
#include "SOMScaling.h"
#include "TestDatabase.h"
#include "TestSupport.h"
#include "ToolProcess.h"

#include <gtest/gtest.h>

#include <QDir>

namespace {

TEST(SarnovelLibraryScalingTest, SavedScalingIsTheLibrarysScalingOfTheSameRecords)
{
    // Fields of unlike magnitudes and signs, every seventh income NULL.
    FixtureGenerator random;
    random.state = 20261221;
    std::vector<std::vector<QVariant>> rows;
    for (int i = 0; i < 300; ++i)
        rows.push_back({i + 1, i % 7 == 3 ? QVariant() : QVariant(30000 + 20000 * random.Normal()),
                        random.Uniform() * 1e-3 - 4e-4, 40 + 12 * random.Normal()});
    TestDatabase db(QStringLiteral("clients"), {"id INTEGER", "income REAL", "share REAL", "age REAL"}, rows);
    const QStringList fields = {QStringLiteral("income"), QStringLiteral("share"), QStringLiteral("age")};

    for (const TScaleMethod method : {TScaleMethod::ZScore, TScaleMethod::Range})
        for (const TNullPolicy policy : {TNullPolicy::Zero, TNullPolicy::Skip}) {
            const QString name = ScaleMethodName(method) + QLatin1Char('-') + NullPolicyName(policy);
            SCOPED_TRACE(name.toStdString());
            const QString file = QDir(db.Dir()).filePath(name + QStringLiteral(".scaling"));
            const ToolRun run = RunToolProcess(
                QStringLiteral(SARNOVEL_TOOL_PATH),
                {"train", "--database", db.FileName(), "--table", "clients", "--key", "id", "--fields",
                 fields.join(QLatin1Char(',')), "--scale", ScaleMethodName(method), "--nulls", NullPolicyName(policy),
                 "--xdim", "3", "--ydim", "2", "--clusters", "2", "--epochs", "20", "--quiet", "--save-scaling", file},
                QProcessEnvironment::systemEnvironment());
            ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();

            TQuery* records = db.Open(policy == TNullPolicy::Skip
                                          ? SkipNullsSelect(QStringLiteral("clients"), QString(), fields)
                                          : QStringLiteral("SELECT * FROM clients"));
            ASSERT_EQ(records->RecordCount(), policy == TNullPolicy::Skip ? 257 : 300);
            EXPECT_EQ(ReadFileBytes(file), ScalingFileBytes(ComputeScaling(*records, fields, method)));
        }
}

} // namespace
