// The NULL counts of a run that streams its batches pass 2^31 records: the
// messages and the report carry them whole.

#include "Nulls.h"

#include <QJsonObject>

#include <gtest/gtest.h>

namespace {

TEST(TNullFactsTest, CountsBeyond32BitsAreWrittenWhole)
{
    TNullFacts facts;
    facts.Records = 5000000000LL;
    facts.NullRecords = 3000000000LL;
    facts.FirstRecord = 2500000001LL;
    EXPECT_EQ(NullWarning(TNullPolicy::Zero, facts),
              "warning: 3000000000 of 5000000000 records have a NULL in an input field, read as 0 (the first: "
              "record 2500000001); --nulls skip leaves them out");
    EXPECT_EQ(NullRefusal(facts), "3000000000 of 5000000000 records have a NULL in an input field (the first: "
                                  "record 2500000001); --nulls fail refuses them");
    const QJsonObject report = NullReport(TNullPolicy::Skip, facts);
    EXPECT_EQ(report.value(QStringLiteral("records")).toInteger(), 3000000000LL);
    EXPECT_EQ(report.value(QStringLiteral("firstRecord")).toInteger(), 2500000001LL);
    EXPECT_EQ(RecordName(nullptr, 4294967296LL), "record 4294967297");
}

} // namespace
