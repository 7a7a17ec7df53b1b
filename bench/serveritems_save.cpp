// Benchmark: saving ServerItems.dat, as UpdateHoldingRegisterValue does each
// time the main window publishes a value. Our save replaces the file
// atomically (a new file, synced, then renamed over the old one); the
// reference in the same run truncates the file and writes it in place, as a
// plain file stream does, which a crash can leave cut.
//
// Two of the program's own publishing patterns are timed with the saves they
// cause (counted from outside by inotify): Apply's five values (RF, DF, RT,
// CONC and the CONC maximum), and the alarm check publishing a word that did
// not change.
//
// Usage: serveritems_save [folder, default: a temporary folder on the disk of
// the current directory] [saves per run, default 200] [entries, default 16]
#include "../tests/common/SaveCounter.h"
#include "plc/ServerItemMap.h"
#include "settings/FilesFolder.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

struct Figures
{
    double meanMs, p50Ms, p99Ms, maxMs;
};

Figures Measure(int runs, const std::function<void()> &save)
{
    std::vector<double> ms;
    ms.reserve(size_t(runs));
    for (int i = 0; i < runs; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        save();
        ms.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    }
    double sum = 0;
    for (double v : ms)
        sum += v;
    std::sort(ms.begin(), ms.end());
    return {sum / runs, ms[ms.size() / 2], ms[std::min(ms.size() - 1, ms.size() * 99 / 100)], ms.back()};
}

void Print(const char *what, const Figures &f)
{
    std::printf("%-44s mean %8.3f ms  p50 %8.3f ms  p99 %8.3f ms  max %8.3f ms\n", what, f.meanMs, f.p50Ms,
                f.p99Ms, f.maxMs);
}

// Times a publishing pattern and prints the saves of the file it caused per run.
void PrintWithSaves(const char *what, const QString &path, int runs, const std::function<void()> &publish)
{
    bench::SaveCounter counter(path);
    const Figures f = Measure(runs, publish);
    const long saves = counter.Saves();
    std::printf("%-44s mean %8.3f ms  p50 %8.3f ms  p99 %8.3f ms  saves per run %.2f\n", what, f.meanMs,
                f.p50Ms, f.p99Ms, saves < 0 ? -1.0 : double(saves) / runs);
}

// What Apply publishes, in its order, as one batch (as the composition root
// hands it to the map).
void PublishApply(TServerItemMap &map, double value)
{
    TServerItemMap::TBatch batch(&map);
    map.UpdateHoldingRegisterValue(0, TVariant::Double(value + 1), "RF", itValue);
    map.UpdateHoldingRegisterValue(0, TVariant::Double(value + 2), "DF", itValue);
    map.UpdateHoldingRegisterValue(0, TVariant::Double(value + 3), "RT", itValue);
    map.UpdateHoldingRegisterValue(0, TVariant::Double(value), "CONC", itValue);
    map.UpdateHoldingRegisterValue(0, TVariant::Double(value * 2), "CONC", itMaxVal);
    batch.End();
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    QTemporaryDir temp(QDir::current().filePath("serveritems-bench-XXXXXX"));
    const QString folder = args.size() > 1 ? args[1] : temp.path();
    const int runs = args.size() > 2 ? args[2].toInt() : 200;
    const int entries = args.size() > 3 ? args[3].toInt() : 16;
    SetProgramFolder(folder);

    TServerItemMap map;
    for (int i = 0; i < entries; ++i)
        map.Add(NewServerItem(QStringLiteral("Item%1").arg(i), quint16(i), ikHoldingRegister,
                              TVariant::Double(i), TVariant::Double(0), TVariant::Double(100), true, true));
    map.Add(NewServerItem(QStringLiteral("CONC"), 100, ikHoldingRegister, TVariant::Double(0),
                          TVariant::Double(0), TVariant::Double(100), true, true));
    for (const char *tag : {"RF", "DF", "RT"})
        map.Add(NewServerItem(QString::fromLatin1(tag), quint16(map.Count() + 100), ikHoldingRegister,
                              TVariant::Double(0), TVariant::Double(0), TVariant::Double(100), true, true));
    map.Add(NewServerItem(QStringLiteral("Alarms"), 31, ikHoldingRegister, TVariant::Word(0),
                          TVariant::Word(0), TVariant::Word(65535), false, false));
    const QString path = ServerItemsFileName();
    std::printf("folder %s, %d entries (%d bytes), %d saves per run\n", qPrintable(folder), map.Count(),
                map.Count() * kServerItemSize, runs);

    double value = 0;
    Print("ours: UpdateHoldingRegisterValue + save", Measure(runs, [&] {
              map.UpdateHoldingRegisterValue(0, TVariant::Double(value += 0.5), "CONC", itValue);
          }));
    Print("ours: SaveServerItems (atomic)", Measure(runs, [&] { map.SaveServerItems(path); }));
    PrintWithSaves("ours: Apply publishes 5 values", path, runs, [&] { PublishApply(map, value += 0.5); });
    map.UpdateHoldingRegisterValue(31, TVariant::Word(113), "Alarms", itValue);
    PrintWithSaves("ours: alarm check, word unchanged", path, runs,
                   [&] { map.UpdateHoldingRegisterValue(31, TVariant::Word(113), "Alarms", itValue); });

    QByteArray bytes;
    for (int i = 0; i < map.Count(); ++i)
        bytes.append(EncodeServerItem(*map.Item(i)));
    Print("reference: truncate and write in place", Measure(runs, [&] {
              QFile f(path);
              if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size())
                  std::fprintf(stderr, "write failed\n");
          }));
    Print("reference: truncate, write in place, fsync", Measure(runs, [&] {
              QFile f(path);
              if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size())
                  std::fprintf(stderr, "write failed\n");
              f.flush();
              ::fsync(f.handle());
          }));
    return 0;
}
