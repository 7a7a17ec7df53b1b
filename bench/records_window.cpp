// Benchmark: the Records window's refresh at the reader's limit of 100,000
// rows, and its CSV export. Measured in the same run:
//
//  - reader: TRecordReader::Events alone (open, query, rows into values), the
//            part no window can save;
//  - ours:   TRecordsWindow::Refresh, shown (the reader, the table's model
//            reset, the scroll to the newest row, one paint);
//  - widget: the same rows put into a QTableWidget, one item per cell, the
//            usual other way to fill a table, shown and painted likewise;
//  - export: RecordEventsCsv of the rows and the write through QSaveFile.
//
// Figures: milliseconds, wall clock and processor time, the best of a few
// runs; the events are written once by TRecordStore into a temporary folder.
//
// Usage: records_window [rows, default 100000] [runs, default 3]
#include "records/RecordReader.h"
#include "records/RecordStore.h"
#include "settings/FilesFolder.h"
#include "ui/RecordsWindow.h"
#include "widgets/FileDialogs.h"

#include <QApplication>
#include <QDateTime>
#include <QDateTimeEdit>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QTableWidget>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <functional>

namespace {

double cpuMs()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

struct TFigure
{
    double wallMs = 1e300, cpuMs = 1e300;
};

TFigure Measure(int runs, const std::function<void()> &work)
{
    TFigure best;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer wall;
        const double cpu0 = cpuMs();
        wall.start();
        work();
        QCoreApplication::processEvents();
        best.wallMs = std::min(best.wallMs, double(wall.nsecsElapsed()) / 1e6);
        best.cpuMs = std::min(best.cpuMs, cpuMs() - cpu0);
    }
    return best;
}

void Print(const char *what, const TFigure &f)
{
    std::printf("%-8s %10.1f ms wall %10.1f ms cpu\n", what, f.wallMs, f.cpuMs);
}

class TSaveTo : public IFileDialogs
{
  public:
    explicit TSaveTo(QString path) : m_path(std::move(path)) { SetFileDialogs(this); }
    ~TSaveTo() override { SetFileDialogs(nullptr); }
    std::optional<QString> SaveFileName(QWidget *, const QString &, const QString &, const QString &) override
    {
        return m_path;
    }

  private:
    QString m_path;
};

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int rows = argc > 1 ? std::max(1, std::atoi(argv[1])) : 100000;
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;

    QTemporaryDir dir;
    if (!dir.isValid())
        return 1;
    SetProgramFolder(dir.path());
    const QString path = dir.filePath(RecordsFileName());
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    const qint64 first = now - 6LL * 24 * 3600 * 1000;
    {
        TRecordStore store;
        if (!store.Open(path))
            return 1;
        for (int i = 0; i < rows; ++i)
            store.AddEvent(
                first + qint64(i) * 1000, TRecordKind(i % kRecordKindCount),
                QStringLiteral("event %1: device port ttyUSB0, set-point 40 \u2192 41 taken").arg(i));
        if (!store.Flush())
            return 1;
    }
    std::printf("%d rows, best of %d runs\n", rows, runs);

    TRecordFilter filter;
    filter.fromMs = first;
    filter.toMs = now + 1000;
    std::vector<TRecordEvent> events;
    Print("reader", Measure(runs, [&] {
              TRecordReader reader(path);
              events = reader.Events(filter);
          }));

    TRecordsWindow window(path);
    window.resize(900, 700);
    window.show();
    Print("ours", Measure(runs, [&] {
              window.Refresh();
              window.repaint();
          }));
    std::printf("         %zu rows shown\n", window.Rows().size());

    QTableWidget table;
    table.resize(900, 500);
    table.setColumnCount(3);
    table.verticalHeader()->hide();
    table.show();
    Print("widget", Measure(runs, [&] {
              TRecordReader reader(path);
              const std::vector<TRecordEvent> got = reader.Events(filter);
              table.clearContents();
              table.setRowCount(int(got.size()));
              for (int r = 0; r < int(got.size()); ++r) {
                  const TRecordEvent &e = got[std::size_t(r)];
                  table.setItem(r, 0, new QTableWidgetItem(TRecordsWindow::TimeText(e.timeMs)));
                  table.setItem(r, 1, new QTableWidgetItem(RecordKindCaption(e.kind)));
                  table.setItem(r, 2, new QTableWidgetItem(e.text));
              }
              table.scrollToBottom();
              table.repaint();
          }));

    TSaveTo saveTo(dir.filePath(QStringLiteral("out.csv")));
    Print("export", Measure(runs, [&] { window.ExportClick(); }));
    SetProgramFolder(QString());
    return 0;
}
