// The test comparer itself must see differences, or every round-trip test would pass vacuously.
#include <gtest/gtest.h>

#include "support/db_compare.h"
#include "support/test_env.h"

using namespace torvan::test;

TEST(DbCompare, SeesEqualCopiesAndEveryKindOfDifference) {
    TempDir dir;
    // The one snapshot taken here is the baseline. Compared with itself it must give the empty
    // string, and after the edits below it is compared with a fresh snapshot.
    const std::string a = dir.file("a.fdb");
    CreateDatabaseWithScript(a, FixturePath("realistic.sql"));
    const DbSnapshot snap = SnapshotDatabase(a);
    EXPECT_EQ(snap.Tables.at("BIG_TABLE").size(), 12345u);
    EXPECT_EQ(snap.Tables.at("EMPTY_TABLE").size(), 0u);
    // V_PAID_ORDERS must be absent from the snapshot's table map.
    EXPECT_EQ(snap.Tables.count("V_PAID_ORDERS"), 0u);
    EXPECT_EQ(snap.Generators.at("GEN_BIG"), "5000000000");
    EXPECT_EQ(snap.Indices.at("IDX_CUSTOMERS_INACTIVE"), "1");
    EXPECT_EQ(DescribeDifferences(snap, snap), "");

    // Each statement changes a different kind of object: row values, a generator value and an
    // index's active state. A comparer that missed any one kind would leave its name out of the
    // report.
    RunIsql("update CUSTOMERS set RATE = RATE + 1e-17 * RATE where ID = 3;\n" // last bits of a double
            "update CUSTOMERS set PHOTO = x'00010203FF7F80FE0D0A2C28' where ID = 1;\n"
            "set generator GEN_BIG to 5000000001;\n"
            "alter index IDX_BIG_GROUP inactive;\n"
            "commit;\n",
            a);
    const std::string diff = DescribeDifferences(snap, SnapshotDatabase(a));
    // The diff text is streamed on failure so a missing section can be seen directly.
    EXPECT_NE(diff.find("table CUSTOMERS"), std::string::npos) << diff;
    EXPECT_NE(diff.find("generator GEN_BIG"), std::string::npos) << diff;
    EXPECT_NE(diff.find("IDX_BIG_GROUP"), std::string::npos) << diff;
}
