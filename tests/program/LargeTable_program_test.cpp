// picbase beside a db2.mdb of a million records (pictures in the first, second and last, the
// others empty), worked as a person would: the first picture is there as the window comes up, Next
// answers while the rows behind are still being read, and Last reads on to the last picture. The
// speed figures (ten million rows) are bench/db_open_bench's; a million rows are made here in a few
// seconds.
#include "tests/program/Harness_support.h"

#include "jet/Database.h"
#include "jet/compact/BulkInsert.h"

#include <QDir>
#include <gtest/gtest.h>

namespace {

enum Button { First = 0, Next = 2, Last = 3 };
constexpr int kRecords = 1000000;

class LargeTableProgramTest : public ProgramFixture {
protected:
    void SetUp() override
    {
        if (!Require({kProgram, kPicDemo}, false))
            return;
        shotPrefix = QStringLiteral("largetable");
        ASSERT_TRUE(CopyProgram());
        ASSERT_TRUE(MakePictures());
        const QDir folder(pictures);
        const QByteArray first = ReadAll(folder.filePath(QStringLiteral("1-landscape.bmp")));
        const QByteArray second = ReadAll(folder.filePath(QStringLiteral("3-fractal.gif")));
        const QByteArray last = ReadAll(folder.filePath(QStringLiteral("2-lights.jpg")));
        ASSERT_FALSE(first.isEmpty() || second.isEmpty() || last.isEmpty());
        db = dir.filePath(QStringLiteral("db2.mdb"));
        jet::Database::create(db.toStdString());
        auto file = jet::Database::open(db.toStdString(), {true, {}});
        jet::Table& table = file->table("table1");
        const int ris = table.columnIndex("ris");
        int made = 0;
        jet::insertRows(table, [&](std::vector<std::pair<int, jet::Value>>& row) {
            if (made++ == kRecords)
                return false;
            const QByteArray* picture = made == 1 ? &first : made == 2 ? &second : made == kRecords ? &last : nullptr;
            if (picture)
                row.emplace_back(ris, jet::Value::fromBytes(std::vector<uint8_t>(picture->begin(), picture->end())));
            return true;
        });
        file.reset();
        ASSERT_TRUE(Launch(QDir::tempPath())) << "no window named Form1";
    }
};

}  // namespace

TEST_F(LargeTableProgramTest, FirstPictureAtOnceAndTheWindowAnswersWhileTheRestIsRead)
{
    const QImage first = PictureWhen([](const QImage& i) { return DistinctColours(i) > 40; });
    Shot("first");
    EXPECT_GT(DistinctColours(first), 40) << "the first record's picture is shown";

    Press(Next);
    const QImage second = PictureWhen([&](const QImage& i) { return i != first; });
    Shot("next");
    EXPECT_NE(second, first) << "Next shows the second record's picture";
    EXPECT_GT(DistinctColours(second), 10);

    Press(Last);
    const QImage last = PictureWhen([&](const QImage& i) { return i != second && DistinctColours(i) > 10; });
    Shot("last");
    EXPECT_NE(last, second) << "Last shows the last record's picture";
    EXPECT_NE(last, first);

    Press(First);
    const QImage again = PictureWhen([&](const QImage& i) { return i != last && DistinctColours(i) > 40; });
    EXPECT_NE(again, last) << "First shows the first record's picture again";
    EXPECT_GT(DistinctColours(again), 40);
    EXPECT_EQ(x.Process().state(), QProcess::Running);
}
