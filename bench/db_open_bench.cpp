// How opening and moving through table1 scale with its rows, as ratios:
//   db_open_bench [--no-walk] SMALL.mdb LARGE.mdb   (make_bench_files' small_100k.mdb and small_10m.mdb)
//   db_open_bench [--no-walk] FILE.mdb             (the figures of one file)
// Each file is measured in a process of its own (a run of this program with --one), so one
// file's memory does not count in the other's. For each: the time to the first record of
// "Select * from table1" (open the connection and the query, read the first record's ris), the
// resident memory then, the time to the last record (Last, its ris read), a walk back to the first
// record and through every record reading its ris (timed, the resident memory sampled every 1,024
// records), the resident memory after it, and mdb-export's time for the same table. Then the
// ratios the aims are stated in: the large file's first record and memory to the small file's,
// each walk to mdb-export's time.
// --no-walk leaves out mdb-export and the walk (for profiling the opening); --first ends the
// process once the first record is shown (whole-process figures: farm-bench -- db_open_bench
// --one --first FILE).
#include "platform/ado/ADOConnection.h"
#include "platform/ado/ADOQuery.h"
#include "platform/ado/ConnectionString.h"
#include "platform/db/Field.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <cstdio>
#include <fstream>
#include <map>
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

// One file's figures, printed as "name=value" pairs on a line starting "figures" (read back by the
// comparing run) after the lines a person reads.
void One(const QString& path, bool walk, bool firstOnly)
{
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
    const double openMiB = ResidentMiB();
    const double openPeak = PeakResidentMiB();
    if (firstOnly) {
        std::printf("%s: first record (%lld bytes) %.1f ms, resident %.1f MiB\n", qPrintable(path),
                    static_cast<long long>(firstSize), firstMs, openMiB);
        return;
    }
    t.restart();
    query.Last();
    const qsizetype lastSize = ris->AsBytes().size();
    const double lastMs = t.nsecsElapsed() / 1e6;
    const int rows = query.RecordCount();
    double walkMs = 0, walkPeak = ResidentMiB(), exportMs = 0;
    qint64 total = 0;
    if (walk) {
        t.restart();
        query.First();
        for (int n = 0; !query.Eof(); query.Next(), ++n) {
            total += ris->AsBytes().size();
            if ((n & 1023) == 0)
                walkPeak = std::max(walkPeak, ResidentMiB());
        }
        walkMs = t.nsecsElapsed() / 1e6;
        exportMs = MdbExportMs(path);
    }
    const double afterMiB = ResidentMiB();
    std::printf("%s\n  rows %d, first ris %lld bytes, last %lld bytes, all ris %lld bytes\n", qPrintable(path), rows,
                static_cast<long long>(firstSize), static_cast<long long>(lastSize), static_cast<long long>(total));
    std::printf("  first record %.1f ms, resident then %.1f MiB (peak %.1f MiB); the last record %.1f ms later\n",
                firstMs, openMiB, openPeak, lastMs);
    if (walk)
        std::printf("  walk through every record %.1f ms (%.2f us a record), mdb-export %.1f ms: ratio %.2f; "
                    "resident while walking at most %.1f MiB, after %.1f MiB, process peak %.1f MiB\n",
                    walkMs, 1000 * walkMs / std::max(rows, 1), exportMs, walkMs / exportMs, walkPeak, afterMiB,
                    PeakResidentMiB());
    std::printf("figures rows=%d first_ms=%.3f open_mib=%.2f open_peak_mib=%.2f last_ms=%.3f walk_ms=%.3f "
                "export_ms=%.3f walk_peak_mib=%.2f after_mib=%.2f\n",
                rows, firstMs, openMiB, openPeak, lastMs, walkMs, exportMs, walkPeak, afterMiB);
    std::fflush(stdout);
}

// Runs this program on one file in a process of its own; its figures by name (empty on failure).
std::map<QString, double> Measured(const QString& path, bool walk)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QStringList args{"--one", path};
    if (!walk)
        args << "--no-walk";
    p.start(QCoreApplication::applicationFilePath(), args);
    p.waitForFinished(-1);
    std::map<QString, double> figures;
    for (const QString& line : QString::fromLocal8Bit(p.readAllStandardOutput()).split('\n')) {
        if (!line.startsWith("figures ")) {
            if (!line.isEmpty())
                std::printf("%s\n", qPrintable(line));
            continue;
        }
        for (const QString& pair : line.mid(8).split(' ', Qt::SkipEmptyParts))
            figures[pair.section('=', 0, 0)] = pair.section('=', 1).toDouble();
    }
    return figures;
}

void Ratio(const char* what, double a, double b, const char* aim)
{
    std::printf("  %-52s %8.2f   (%s)\n", what, b > 0 ? a / b : 0.0, aim);
}
}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    const bool walk = !args.removeOne(QStringLiteral("--no-walk"));
    const bool firstOnly = args.removeOne(QStringLiteral("--first"));
    try {
        if (args.size() == 2 && args[0] == QStringLiteral("--one")) {
            One(args[1], walk, firstOnly);
            return 0;
        }
    } catch (const std::exception& e) {
        std::printf("%s: %s\n", qPrintable(args[1]), e.what());
        return 1;
    }
    if (args.isEmpty() || args.size() > 2) {
        std::fprintf(stderr, "usage: db_open_bench [--no-walk] SMALL.mdb [LARGE.mdb]\n");
        return 2;
    }
    std::vector<std::map<QString, double>> f;
    for (const QString& path : args) {
        f.push_back(Measured(path, walk));
        if (f.back().empty()) {
            std::printf("%s: no figures\n", qPrintable(path));
            return 1;
        }
    }
    std::printf("ratios\n");
    for (size_t i = 0; walk && i < f.size(); ++i)
        Ratio(qPrintable(QStringLiteral("walk of %1 rows / mdb-export").arg(f[i]["rows"], 0, 'f', 0)), f[i]["walk_ms"],
              f[i]["export_ms"], "aim: at most 3");
    if (f.size() == 2) {
        Ratio("first record, large / small", f[1]["first_ms"], f[0]["first_ms"], "aim: at most 2");
        Ratio("resident memory showing it, large / small", f[1]["open_mib"], f[0]["open_mib"], "aim: at most 2");
        Ratio("peak memory until then, large / small", f[1]["open_peak_mib"], f[0]["open_peak_mib"], "aim: at most 2");
        std::printf("  %-52s %8.0f ms (aim: under 3,000 ms)\n", "the last record of the large file", f[1]["last_ms"]);
        if (walk)
            std::printf("  %-52s %8.1f MiB (aim: under 100 MiB)\n", "resident after walking the large file",
                        f[1]["after_mib"]);
    }
    return 0;
}
