// Prints, for each database: the time to the first record of "Select * from table1" (open the
// connection and the query, read the first record's ris), the time mdb-export takes to export the
// same table in the same run, and their ratio; the time from there to the last record (Last, its
// ris read); then the resident memory after opening (and the process's peak until then), its
// highest value while moving through every record reading its ris (sampled every 1,024 records),
// and the process's peak at the end.
//   db_open_bench [--no-walk] [file.mdb ...]   (default: the two generated benchmark files)
// --no-walk leaves out mdb-export and the walk through every record (for profiling the opening).
#include "platform/ado/ADOConnection.h"
#include "platform/ado/ADOQuery.h"
#include "platform/ado/ConnectionString.h"
#include "platform/db/Field.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <cstdio>
#include <fstream>
#include <string>
#include <unistd.h>

namespace {
double ResidentMiB()
{
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return resident * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

// The highest resident memory of the process so far (VmHWM), in MiB.
double PeakResidentMiB()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stod(line.substr(6)) / 1024.0;
    }
    return 0;
}

double MdbExportMs(const QString& path)
{
    QElapsedTimer t;
    t.start();
    QProcess p;
    p.setStandardOutputFile(QProcess::nullDevice());  // its output kept here would be our peak
    p.start("mdb-export", {path, "table1"});
    p.waitForFinished(-1);
    return t.nsecsElapsed() / 1e6;
}

void Run(const QString& path, bool walk)
{
    const double exportMs = walk ? MdbExportMs(path) : 0;
    QElapsedTimer t;
    t.start();
    TADOConnection connection;
    connection.SetConnectionString("Provider=Microsoft.Jet.OLEDB.4.0;User ID=Admin;Data Source=" +
                                   TConnectionString::QuoteValue(path));
    TADOQuery query;
    query.SetConnection(&connection);
    query.SetSQL({"Select * from table1"});
    auto* ris = new TBlobField(&query);
    ris->SetFieldName("ris");
    query.AddField(ris);
    query.Open();
    const qsizetype firstSize = ris->AsBytes().size();
    const double firstMs = t.nsecsElapsed() / 1e6;
    const double baseline = ResidentMiB();
    const double openPeak = PeakResidentMiB();
    t.restart();
    query.Last();
    const qsizetype lastSize = ris->AsBytes().size();
    const double lastMs = t.nsecsElapsed() / 1e6;
    query.First();
    double peak = baseline;
    qint64 total = 0;
    for (int n = 0; walk && !query.Eof(); query.Next(), ++n) {
        total += ris->AsBytes().size();
        if ((n & 1023) == 0)
            peak = std::max(peak, ResidentMiB());
    }
    std::printf("%s\n  rows %d, first ris %lld bytes, last %lld bytes, all ris %lld bytes\n", qPrintable(path),
                query.RecordCount(), static_cast<long long>(firstSize), static_cast<long long>(lastSize),
                static_cast<long long>(total));
    if (walk)
        std::printf("  first record %.1f ms; mdb-export %.1f ms; ratio %.2f; then the last record %.1f ms\n", firstMs,
                    exportMs, firstMs / exportMs, lastMs);
    else
        std::printf("  first record %.1f ms; then the last record %.1f ms\n", firstMs, lastMs);
    std::printf("  resident after open %.1f MiB (peak while opening %.1f MiB), peak while moving %.1f MiB (+%.1f MiB), "
                "process peak %.1f MiB\n",
                baseline, openPeak, peak, peak - baseline, PeakResidentMiB());
}
}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QStringList files = app.arguments().mid(1);
    const bool walk = !files.removeOne(QStringLiteral("--no-walk"));
    if (files.isEmpty())
        files = {QStringLiteral(PICBASE_TESTDATA "/mdb/generated/db2_jackcess_many.mdb"),
                 QStringLiteral(PICBASE_TESTDATA "/mdb/generated/bench_20x1MiB.mdb")};
    for (const QString& f : files) {
        try {
            Run(f, walk);
        } catch (const std::exception& e) {
            std::printf("%s: %s\n", qPrintable(f), e.what());
            return 1;
        }
    }
    return 0;
}
