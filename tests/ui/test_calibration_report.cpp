// The calibration report, written from a real records database (made with
// TRecordStore) and read back as text with poppler's pdftotext: what a
// stretch's and a range's report say, a range without readings, failures
// that leave no file behind, and the operator's command through the
// file-dialog and box seams.
#include "common/ScriptedFileDialogs.h"
#include "ui/CalibrationReport.h"

#include "common/QtPrinters.h"
#include "common/RecordingMessageBoxes.h"
#include "records/RecordReader.h"
#include "records/RecordStore.h"
#include "widgets/FileDialogs.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimeZone>
#include <QTimer>
#include <gtest/gtest.h>

#include <csignal>
#include <sys/resource.h>

namespace {

constexpr qint64 kMinute = 60 * 1000;
constexpr qint64 kT0 = 1'765'000'800'000; // 2025-12-06 06:00:00 UTC
constexpr qint64 kStretchStart = kT0 + 30 * kMinute, kStretchEnd = kT0 + 60 * kMinute;

QString Utc(qint64 ms)
{
    return QDateTime::fromMSecsSinceEpoch(ms, QTimeZone::utc())
        .toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

// The PDF's text as pdftotext lays it out; form feeds between pages.
QString PdfText(const QString &path)
{
    QProcess p;
    p.start(QStringLiteral("/usr/bin/pdftotext"), {QStringLiteral("-layout"), path, QStringLiteral("-")});
    if (!p.waitForFinished(60000) || p.exitCode() != 0)
        return QStringLiteral("pdftotext failed: ") + QString::fromUtf8(p.readAllStandardError());
    return QString::fromUtf8(p.readAllStandardOutput());
}

// The PDF's text in the order it is drawn (each table cell whole, however
// it wraps), every run of blanks and line breaks one space.
QString PdfFlatText(const QString &path)
{
    QProcess p;
    p.start(QStringLiteral("/usr/bin/pdftotext"), {QStringLiteral("-raw"), path, QStringLiteral("-")});
    if (!p.waitForFinished(60000) || p.exitCode() != 0)
        return QStringLiteral("pdftotext failed: ") + QString::fromUtf8(p.readAllStandardError());
    return QString::fromUtf8(p.readAllStandardOutput()).simplified();
}

QStringList Entries(const QString &folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
}

class CalibrationReportTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_db.isValid() && m_out.isValid());
        setup.version = QStringLiteral("9.8.7-report");
        setup.filesFolder = m_db.path();
        setup.torvan.Model = tvm_T400;
        setup.torvan.RFMaxVol = 20;
        setup.torvan.DFMaxVol = 5;
        setup.torvan.RF_UnitIdx = 5; // ml/min
        setup.torvan.DF_UnitIdx = 7; // l/min
        setup.addressSet = 1;
        setup.basis = TSaturationBasis::NIST2006;
        setup.operatorName = QStringLiteral("A. Tester"); // not asked
    }

    QString DbPath() const { return m_db.filePath(RecordsFileName()); }
    QString Out(const QString &name) const { return m_out.filePath(name); }

    // An hour of readings every 10 s: the temperature ramps from 35 to 40 °C
    // in the first half hour, then holds 39.98 or 40.02; a missed reply at
    // 5 min; an Apply at 10 min; a stable stretch over the second half hour.
    void MakeRecords()
    {
        TRecordStore store;
        ASSERT_TRUE(store.Open(DbPath()));
        for (qint64 t = kT0; t <= kT0 + 60 * kMinute; t += 10000) {
            TTrendRow row;
            row.timeMs = t;
            const bool ramp = t < kStretchStart;
            const float temp = ramp ? 35.0f + 5.0f * float(t - kT0) / float(kStretchStart - kT0)
                                    : ((t / 10000) % 2 ? 39.98f : 40.02f);
            row.value = {temp, 6.0f, 2.5f, TTrendRow::kGap};
            row.setPoint = {40.0f, 6.0f, 2.5f};
            row.delivered = ramp ? 12.0f : 13.0f;
            row.deliveredU = t == kT0 + 50 * kMinute ? 0.9f : 0.5f;
            if (t == kT0 + 5 * kMinute) { // no reply: a gap everywhere
                row.value = {TTrendRow::kGap, TTrendRow::kGap, TTrendRow::kGap, TTrendRow::kGap};
                row.delivered = row.deliveredU = TTrendRow::kGap;
            }
            store.AddReading(row, !ramp);
        }
        TRecordApply apply;
        apply.origin = QStringLiteral("operator");
        apply.setPoints = {{QStringLiteral("Temperature"), "35", "40", "taken", ""},
                           {QStringLiteral("Reservoir flow"), "5", "6", "refused", "exception 04"}};
        store.AddApply(kT0 + 10 * kMinute, apply);
        TRecordStretch s;
        s.startMs = kStretchStart;
        s.endMs = kStretchEnd;
        s.stat[tcTemperature] = {181, 40.0, 0.02, 39.98, 40.02};
        s.delivered = 12.34;
        s.deliveredU = 0.80;
        s.unit = QStringLiteral("ug/m3");
        s.basis = QStringLiteral("NIST2006");
        s.model = QStringLiteral("T400");
        s.budget = {{QStringLiteral("Reservoir temperature"), 40.0, QStringLiteral("\u00B0C"), 0.1,
                     QStringLiteral("K"), 0.71, 0.071},
                    // The window's units write an exponent's minus as a soft hyphen.
                    {QStringLiteral("Reservoir flow"), 6.0, QStringLiteral("ml min\u00AD\u00B9"), 0.036,
                     QStringLiteral("ml min\u00AD\u00B9"), 7.04, 0.25},
                    {QStringLiteral("Saturation basis"), 0, QStringLiteral("%"), 0.5, QStringLiteral("%"),
                     0.1234, 0.0617}};
        store.AddStretch(s);
        ASSERT_TRUE(store.Flush());
    }

    qint64 StretchId()
    {
        TRecordReader reader(DbPath());
        TRecordFilter f;
        f.kinds = {TRecordKind::Stable};
        const auto events = reader.Events(f);
        return events.empty() ? -1 : events.front().id;
    }

    // Writes the report of request and returns its text ("" and a test
    // failure when it could not be written).
    QString Report(const TRecordReportRequest &request, const QString &name = QStringLiteral("report.pdf"))
    {
        TRecordReader reader(DbPath());
        const QString error = WriteCalibrationReport(Out(name), reader, request, setup);
        EXPECT_EQ(error, QString());
        return error.isEmpty() ? PdfText(Out(name)) : QString();
    }

    TReportSetup setup;
    QTemporaryDir m_db, m_out;
};

// The text of the report of one stable stretch: its times, its recorded
// concentration and budget, the figures of its readings only, and the
// program and device beside them.
TEST_F(CalibrationReportTest, AStretchsReportHoldsItsRecordedConcentrationAndItsReadings)
{
    MakeRecords();
    TRecordReportRequest request;
    request.stretchEventId = StretchId();
    const QString text = Report(request);

    for (const QString &expected : {
             QStringLiteral("Torvan calibration report"),
             QStringLiteral("Stable stretch (record %1)").arg(*request.stretchEventId),
             Utc(kStretchStart) + QStringLiteral(" UTC"),
             Utc(kStretchEnd) + QStringLiteral(" UTC"),
             QDateTime::fromMSecsSinceEpoch(kStretchStart).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")),
             QStringLiteral("30 min 0 s"),
             QStringLiteral("12.34 \u00B1 0.80 \u00B5g/m\u00B3 (k = 2)"),
             QStringLiteral("6.5 %"),
             QStringLiteral("NIST 2006"),
             QStringLiteral("Reservoir temperature"),
             QStringLiteral("0.071 \u00B5g/m\u00B3"),       // its contribution
             QStringLiteral("0.123 \u00B5g/m\u00B3 per %"), // the basis's sensitivity
             QStringLiteral("7.04 \u00B5g/m\u00B3 per ml min\u207B\u00B9"),
             QStringLiteral("39.980"), // minimum temperature of the stretch
             QStringLiteral("40.020"), // maximum
             QStringLiteral("No set-point was applied in this range."),
             QStringLiteral("TorvanCalcMB 9.8.7-report"),
             QDir::toNativeSeparators(m_db.path()),
             QStringLiteral("ml/min"),
             QStringLiteral("l/min"),
             QStringLiteral("Temperature (\u00B0C)"), // the trend plot's panel
             QStringLiteral("Page 1 of "),
         })
        EXPECT_TRUE(text.contains(expected)) << expected.toStdString() << "\n" << text.toStdString();
    // Address set 2: the controllers at 110, 111 and 120.
    EXPECT_TRUE(
        text.contains(QRegularExpression(QStringLiteral("Reservoir-flow controller\\s+110\\s+20 ml/min"))))
        << text.toStdString();
    EXPECT_TRUE(text.contains(QRegularExpression(QStringLiteral("Temperature controller\\s+120"))));
    // The ramp before the stretch is not in its figures.
    EXPECT_FALSE(text.contains(QStringLiteral("35.000"))) << text.toStdString();
}

// A plain range: the delivered concentration is the mean of its readings'
// values with the largest of their uncertainties, and the range holds the
// Apply and the stretch that ended in it.
TEST_F(CalibrationReportTest, ARangesReportHoldsTheMeanConcentrationTheApplyAndTheStretch)
{
    MakeRecords();
    TRecordReportRequest request;
    request.fromMs = kT0;
    request.toMs = kT0 + 60 * kMinute;
    const QString text = Report(request);

    // 361 rows, one missed: 179 at 12 before the stretch and 181 at 13 in it.
    const QString mean = QString::number((179 * 12.0 + 181 * 13.0) / 360, 'f', 2);
    for (const QString &expected : {
             QStringLiteral("Time range"),
             Utc(kT0) + QStringLiteral(" UTC"),
             Utc(kT0 + 60 * kMinute) + QStringLiteral(" UTC"),
             mean + QStringLiteral(" \u00B1 0.90 \u00B5g/m\u00B3 (k = 2)"),
             QStringLiteral("of the 360 readings"),
             QStringLiteral("largest"),
             QStringLiteral("35.000"), // the ramp's start, the temperature's minimum
             Utc(kT0 + 10 * kMinute) + QStringLiteral(" UTC"),
             QStringLiteral("operator"),
             QStringLiteral("Temperature 35 \u2192 40: taken"),
             QStringLiteral("Reservoir flow 5 \u2192 6: refused (exception 04)"),
             QStringLiteral("Stable stretches that ended in this range"),
             QStringLiteral("12.34 \u00B1 0.80"),
             QStringLiteral("361 readings;"), // the plot's rows, the missed one included
             QStringLiteral("TorvanCalcMB 9.8.7-report"),
         })
        EXPECT_TRUE(text.contains(expected)) << expected.toStdString() << "\n" << text.toStdString();

    // The plot is vector lines and text: the PDF holds no picture.
    QProcess images;
    images.start(QStringLiteral("/usr/bin/pdfimages"), {QStringLiteral("-list"), Out("report.pdf")});
    ASSERT_TRUE(images.waitForFinished(60000));
    const QStringList lines =
        QString::fromUtf8(images.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
    EXPECT_EQ(lines.size(), 2) << lines.join('\n').toStdString(); // the header's two lines only
}

// Readings are read in windows of half a day: a range of 30 h counts each
// reading once, those on the windows' edges included, and a table that runs
// over a page carries on on the next with every row.
TEST_F(CalibrationReportTest, ALongRangeCountsEveryReadingOnceAndEveryApplyOverThePages)
{
    const qint64 hour = 60 * kMinute;
    {
        TRecordStore store;
        ASSERT_TRUE(store.Open(DbPath()));
        for (qint64 t = kT0; t <= kT0 + 30 * hour; t += 10 * kMinute) {
            TTrendRow row;
            row.timeMs = t;
            row.value = {40.0f, 6.0f, 2.5f, TTrendRow::kGap};
            store.AddReading(row, false);
        }
        for (int i = 0; i < 60; ++i) {
            TRecordApply apply;
            apply.origin = QStringLiteral("PLC 192.168.0.%1:502").arg(i);
            apply.setPoints = {{QStringLiteral("Dilution flow"), "2.5", "2.5", "taken", ""}};
            store.AddApply(kT0 + i * 30 * kMinute, apply);
        }
        ASSERT_TRUE(store.Flush());
    }
    TRecordReportRequest request;
    request.fromMs = kT0;
    request.toMs = kT0 + 30 * hour;
    const QString text = Report(request);

    EXPECT_TRUE(text.contains(QStringLiteral("181 readings;"))) << text.toStdString();
    EXPECT_TRUE(
        text.contains(QStringLiteral("no delivered concentration in this range"), Qt::CaseInsensitive));
    for (int i = 0; i < 60; ++i)
        EXPECT_TRUE(text.contains(QStringLiteral("PLC 192.168.0.%1:502").arg(i))) << i;
    const int pages = int(text.count(QLatin1Char('\f')));
    ASSERT_GE(pages, 2);
    for (int page = 1; page <= pages; ++page)
        EXPECT_TRUE(text.contains(QStringLiteral("Page %1 of %2").arg(page).arg(pages))) << page;
}

// The retention removes readings but keeps events: a stretch whose readings
// are gone still shows the figures recorded with it. On the T400X these
// include the reservoir pressure, and the transducer is listed.
TEST_F(CalibrationReportTest, AStretchWithoutItsReadingsShowsItsRecordedFigures)
{
    {
        TRecordStore store;
        ASSERT_TRUE(store.Open(DbPath()));
        TRecordStretch s;
        s.startMs = kStretchStart;
        s.endMs = kStretchEnd;
        s.stat[tcTemperature] = {1800, 45.01, 0.02, 44.96, 45.07};
        s.stat[tcReservoirFlow] = {1800, 5.0, 0.01, 4.97, 5.03};
        s.stat[tcDilutionFlow] = {1800, 8.0, 0.02, 7.94, 8.06};
        s.stat[tcPressure] = {1800, 0.0213, 0.0004, 0.0201, 0.0225};
        s.delivered = 41.7;
        s.deliveredU = 1.2;
        s.unit = QStringLiteral("ug/m3");
        s.basis = QStringLiteral("Torvan");
        s.model = QStringLiteral("T400X");
        store.AddStretch(s);
        ASSERT_TRUE(store.Flush());
    }
    setup.torvan.Model = tvm_T400X;
    TRecordReportRequest request;
    request.stretchEventId = StretchId();
    const QString text = Report(request);
    for (const QString &expected : {QStringLiteral("41.7 \u00B1 1.2 \u00B5g/m\u00B3 (k = 2)"),
                                    QStringLiteral("T400X"), QStringLiteral("No readings to plot.")})
        EXPECT_TRUE(text.contains(expected)) << expected.toStdString() << "\n" << text.toStdString();
    for (const char *row :
         {"Temperature\\s+°C\\s+1800\\s+45.010\\s+0.020\\s+44.960\\s+45.070",
          "Reservoir pressure\\s+bar g\\s+1800\\s+0.021300\\s+0.00040\\s+0.020100\\s+0.022500",
          "Pressure transducer\\s+150"})
        EXPECT_TRUE(text.contains(QRegularExpression(QString::fromUtf8(row)))) << row << "\n"
                                                                               << text.toStdString();
    EXPECT_FALSE(text.contains(QStringLiteral("No readings were recorded")));
}

// What a laboratory hands over: the report's number, the laboratory and the
// operator, the reference conditions, each instrument's serial number,
// certificate and due date (one past due, as a warning in the instruments
// and the budget), the traceability statement and the signature lines; and
// the controllers' addresses as config.ini names them (AddressID=0 is the
// set 10, 11, 20, not "address set 1").
TEST_F(CalibrationReportTest, ALaboratorysReportNamesConditionsCertificatesAndSignatures)
{
    MakeRecords();
    setup.addressSet = 0;
    setup.laboratory = QStringLiteral("Hg Reference Lab");
    setup.reportNumber = QStringLiteral("HRL");
    setup.refTemp = 20;
    TCertificate rf;
    rf.instrument = TCalibrated::ReservoirFlow;
    rf.serial = QStringLiteral("RF-1234");
    rf.id = QStringLiteral("C-17");
    rf.expanded = 0.8L;
    rf.due = QDate(2020, 1, 31); // long past
    TCertificate temp;
    temp.instrument = TCalibrated::Temperature;
    temp.serial = QStringLiteral("PT-77");
    temp.id = QStringLiteral("T-5");
    temp.expanded = 0.05L;
    temp.due = QDate(2099, 12, 31);
    setup.certificates = {rf, temp};
    TRecordReportRequest request;
    request.stretchEventId = StretchId();
    const QString layout = Report(request);
    const QString text = PdfFlatText(Out("report.pdf"));
    const QString pastDue = QStringLiteral(
        "Certificate C-17 of the reservoir-flow controller (serial RF-1234) was due 2020-01-31");
    for (const QString &expected : {
             QStringLiteral("Report number"),
             QStringLiteral("HRL-"),
             QStringLiteral("Hg Reference Lab"),
             QStringLiteral("A. Tester"),
             QStringLiteral("Reference conditions"),
             QStringLiteral("29.95 in. Hg (101.42 kPa) and 20 °C"),
             QStringLiteral("at 20 °C and 101.325 kPa the same gas gives 0.9990 times"),
             QStringLiteral("RF-1234"),
             QStringLiteral("PT-77"),
             QStringLiteral("0.8 % of reading (k = 2)"),
             QStringLiteral("0.05 K (k = 2)"),
             QStringLiteral("2099-12-31"),
             QStringLiteral("PAST DUE"),
             QStringLiteral("Traceability"),
             QStringLiteral("certificates C-17 (reservoir-flow controller), T-5 (temperature sensor)"),
             QStringLiteral("1 of them was past due when the report was made."),
             QStringLiteral("Signatures"),
             QStringLiteral("Checked by"),
             QStringLiteral("address IDs 10, 11, 20 (config.ini AddressID=0)"),
         })
        EXPECT_TRUE(text.contains(expected)) << expected.toStdString() << "\n" << text.toStdString();
    // The warning in the budget and under the instruments.
    EXPECT_EQ(text.count(QStringLiteral("Warning: ") + pastDue + QLatin1Char('.')), 2) << text.toStdString();
    EXPECT_TRUE(layout.contains(QRegularExpression(QStringLiteral("Reservoir-flow controller\\s+10\\s"))))
        << layout.toStdString();
    EXPECT_FALSE(text.contains(QStringLiteral("address set 1")));

    // Without [Instruments]: the report says the inputs are traced to no
    // named calibration, and warns of nothing.
    setup.certificates.clear();
    Report(request, QStringLiteral("plain.pdf"));
    const QString plain = PdfFlatText(Out("plain.pdf"));
    EXPECT_TRUE(plain.contains(QStringLiteral("No calibration certificate is named"))) << plain.toStdString();
    EXPECT_FALSE(plain.contains(QStringLiteral("Warning:")));
}

// A range whose readings ran at more than one set-point has no single
// concentration: no mean over the different outputs and no budget that is
// not the range's, but each stable stretch with its own figures.
TEST_F(CalibrationReportTest, ARangeOfTwoSetPointsListsEachStretchWithItsOwnFigures)
{
    {
        TRecordStore store;
        ASSERT_TRUE(store.Open(DbPath()));
        for (qint64 t = kT0; t <= kT0 + 60 * kMinute; t += 10000) {
            const bool second = t >= kT0 + 30 * kMinute;
            TTrendRow row;
            row.timeMs = t;
            row.value = {40.0f, second ? 4.0f : 6.0f, 2.5f, TTrendRow::kGap};
            row.setPoint = {40.0f, second ? 4.0f : 6.0f, 2.5f};
            row.delivered = second ? 27.0f : 40.0f;
            row.deliveredU = 0.9f;
            store.AddReading(row, true);
        }
        for (int i = 0; i < 2; ++i) {
            TRecordStretch s;
            s.startMs = kT0 + (i * 30 + 5) * kMinute;
            s.endMs = kT0 + (i * 30 + 29) * kMinute;
            s.stat[tcTemperature] = {144, 40.0, 0.01, 39.99, 40.01};
            s.stat[tcReservoirFlow] = {144, i ? 4.0 : 6.0, 0.01, 3.99, 6.01};
            s.stat[tcDilutionFlow] = {144, 2.5, 0.01, 2.49, 2.51};
            s.delivered = i ? 26.97 : 40.03;
            s.deliveredU = i ? 0.61 : 0.89;
            s.unit = QStringLiteral("ug/m3");
            s.basis = QStringLiteral("NIST2006");
            s.model = QStringLiteral("T400");
            store.AddStretch(s);
        }
        ASSERT_TRUE(store.Flush());
    }
    TUncertaintyBudget budget;
    budget.model = tvm_T400;
    budget.lines.push_back({});
    setup.budget = budget; // the set-point calculation's: not this range's
    TRecordReportRequest request;
    request.fromMs = kT0;
    request.toMs = kT0 + 60 * kMinute;
    const QString text = Report(request);
    for (const QString &expected : {
             QStringLiteral("ran at 2 different set-points"),
             QStringLiteral("40.03 ± 0.89 µg/m³ (k = 2)"),
             QStringLiteral("26.97 ± 0.61 µg/m³ (k = 2)"),
             QStringLiteral("40.00 / 6.000 / 2.500"),
             QStringLiteral("40.00 / 4.000 / 2.500"),
             QStringLiteral("No budget of the whole range"),
         })
        EXPECT_TRUE(text.contains(expected)) << expected.toStdString() << "\n" << text.toStdString();
    // Not the mean of 40 and 27 over the range, nor a budget that is not its own.
    EXPECT_FALSE(text.contains(QStringLiteral("33.5"))) << text.toStdString();
    EXPECT_FALSE(text.contains(QStringLiteral("it is not the budget of this range")));
}

// A stretch on the Torvan basis keeps the basis's bias as a line of its
// budget: the report states it and labels the uncertainty that holds it.
TEST_F(CalibrationReportTest, AStretchOnTheTorvanBasisStatesTheBasissBias)
{
    {
        TRecordStore store;
        ASSERT_TRUE(store.Open(DbPath()));
        TRecordStretch s;
        s.startMs = kStretchStart;
        s.endMs = kStretchEnd;
        s.delivered = 40.03;
        s.deliveredU = 3.06;
        s.unit = QStringLiteral("ug/m3");
        s.basis = QStringLiteral("Torvan");
        s.model = QStringLiteral("T400");
        TUncertaintyBudget b;
        b.lines.push_back({TUncertaintySource::ReservoirTemp, QStringLiteral("Reservoir temperature"), 40,
                           QStringLiteral("°C"), 0.1L, QStringLiteral("K"), 2.1L, 0.21L});
        b.basisBias = -2.155L;
        b.basisBiasPercent = -5.384L;
        s.budget = RecordBudgetOf(b);
        store.AddStretch(s);
        ASSERT_TRUE(store.Flush());
    }
    setup.basis = TSaturationBasis::Torvan;
    TRecordReportRequest request;
    request.stretchEventId = StretchId();
    const QString text = Report(request);
    const QString flat = PdfFlatText(Out("report.pdf"));
    for (const QString &expected : {
             QStringLiteral("40.0 ± 3.1 µg/m³ (k = 2 plus the basis's bias, added linearly)"),
             QStringLiteral("Torvan basis: −5.4 % against NIST 2006, not corrected (−2.155"),
             QStringLiteral("U = 2 u_c + |bias|"),
         })
        EXPECT_TRUE(flat.contains(expected)) << expected.toStdString() << "\n" << text.toStdString();
    // The bias is no row of the budget's table.
    EXPECT_FALSE(text.contains(kRecordBasisBiasName)) << text.toStdString();
}

// A range without readings is a report that says so, not an error.
TEST_F(CalibrationReportTest, ARangeWithoutDataSaysSo)
{
    MakeRecords();
    TRecordReportRequest request;
    request.fromMs = kT0 - 120 * kMinute;
    request.toMs = kT0 - 60 * kMinute;
    const QString text = Report(request);
    for (const QString &expected :
         {QStringLiteral("No readings were recorded in this range."),
          QStringLiteral("There is no delivered concentration in this range."),
          QStringLiteral("No readings to plot."), QStringLiteral("No set-point was applied in this range."),
          Utc(kT0 - 120 * kMinute) + QStringLiteral(" UTC")})
        EXPECT_TRUE(text.contains(expected)) << expected.toStdString() << "\n" << text.toStdString();
}

// Each failure returns the operator's text and leaves the output folder as
// it was: a report already there is kept, and no temporary file is left.
TEST_F(CalibrationReportTest, AFailureLeavesNoFileBehind)
{
    MakeRecords();
    const QByteArray old = "an earlier report";
    {
        QFile f(Out("report.pdf"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(old);
    }
    ASSERT_TRUE(QDir(m_out.path()).mkdir(QStringLiteral("folder.pdf")));
    const QStringList before = Entries(m_out.path());
    TRecordReportRequest range;
    range.fromMs = kT0;
    range.toMs = kT0 + 60 * kMinute;
    TRecordReportRequest noStretch;
    noStretch.stretchEventId = 999999;
    TRecordReportRequest reversed;
    reversed.fromMs = kT0 + 60 * kMinute;
    reversed.toMs = kT0;

    struct Case
    {
        const char *name;
        QString db, path;
        TRecordReportRequest request;
        bool diskRefuses; // the file system refuses the write half-way
        QString error;    // the start of the text
    };
    const Case cases[] = {
        {"folder missing", DbPath(), Out("missing/report.pdf"), range, false, "Cannot create file"},
        {"a folder in the way", DbPath(), Out("folder.pdf"), range, false, "Cannot create file"},
        {"disk refuses half-way", DbPath(), Out("report.pdf"), range, true, "Cannot write file"},
        {"unknown stretch", DbPath(), Out("report.pdf"), noStretch, false,
         "The calibration records hold no stable stretch 999999"},
        {"range ends before it starts", DbPath(), Out("report.pdf"), reversed, false,
         "The report's range ends"},
        {"no database", m_out.filePath("none.db"), Out("report.pdf"), range, false,
         "Cannot read the calibration records"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TRecordReader reader(c.db);
        QString error;
        if (c.diskRefuses) {
            // A file size limit makes the write fail with EFBIG, as a full
            // disk would, for root too. The records are read before it.
            struct rlimit saved;
            ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
            const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
            struct rlimit small = saved;
            small.rlim_cur = 4096;
            ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
            error = WriteCalibrationReport(c.path, reader, c.request, setup);
            setrlimit(RLIMIT_FSIZE, &saved);
            std::signal(SIGXFSZ, oldHandler);
        } else {
            error = WriteCalibrationReport(c.path, reader, c.request, setup);
        }
        EXPECT_TRUE(error.startsWith(c.error)) << error.toStdString();
        EXPECT_EQ(Entries(m_out.path()), before);
        QFile f(Out("report.pdf"));
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        EXPECT_EQ(f.readAll(), old);
    }
}

// The operator's command: the name offered in the files folder, the report
// written where the operator chose, nothing on cancel, and a failure in the
// error box.
TEST_F(CalibrationReportTest, TheCommandAsksForTheFileAndShowsAFailure)
{
    MakeRecords();
    RecordingMessageBoxes boxes;
    ScriptedFileDialogs dialogs;
    TRecordReportRequest request;
    request.stretchEventId = StretchId();

    dialogs.answer = Out("chosen.pdf");
    const QString nameBefore = CalibrationReportFileName(QDateTime::currentMSecsSinceEpoch());
    // The report is written on a thread of its own: the program's events
    // (a PLC's request, the polling) are handled meanwhile.
    bool handledWhileWriting = false;
    QTimer::singleShot(0, [&] { handledWhileWriting = !QFile::exists(Out("chosen.pdf")); });
    RunCalibrationReport(nullptr, request, setup, DbPath());
    EXPECT_TRUE(handledWhileWriting);
    const QString nameAfter = CalibrationReportFileName(QDateTime::currentMSecsSinceEpoch());
    ASSERT_EQ(dialogs.suggestions.size(), 1);
    const QFileInfo suggested(dialogs.suggestions[0]);
    EXPECT_EQ(suggested.absolutePath(), QFileInfo(m_db.path()).absoluteFilePath());
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^TorvanReport-\\d{8}-\\d{4}\\.pdf$"))
                    .match(suggested.fileName())
                    .hasMatch())
        << suggested.fileName().toStdString();
    // The local time of the moment asked (the minute may turn meanwhile).
    EXPECT_TRUE(suggested.fileName() == nameBefore || suggested.fileName() == nameAfter);
    EXPECT_TRUE(PdfText(Out("chosen.pdf")).contains(QStringLiteral("12.34 \u00B1 0.80")));
    EXPECT_TRUE(boxes.errors.isEmpty()) << boxes.errors.join('\n').toStdString();

    dialogs.answer.reset();
    const QStringList before = Entries(m_out.path());
    RunCalibrationReport(nullptr, request, setup, DbPath());
    EXPECT_EQ(Entries(m_out.path()), before);
    EXPECT_TRUE(boxes.errors.isEmpty());

    dialogs.answer = Out("missing/chosen.pdf");
    RunCalibrationReport(nullptr, request, setup, DbPath());
    ASSERT_EQ(boxes.errors.size(), 1);
    EXPECT_TRUE(boxes.errors[0].startsWith(QStringLiteral("Cannot create file")))
        << boxes.errors[0].toStdString();
    EXPECT_TRUE(boxes.errors[0].contains(Out("missing/chosen.pdf")));
}

// Without [Report] Operator the command asks who makes the report, before
// the file name; a cancelled question writes nothing.
TEST_F(CalibrationReportTest, TheCommandAsksForTheOperatorUnlessConfigIniNamesOne)
{
    MakeRecords();
    RecordingMessageBoxes boxes;
    ScriptedFileDialogs dialogs;
    TRecordReportRequest request;
    request.stretchEventId = StretchId();
    setup.operatorName.clear();

    dialogs.answer = Out("asked.pdf");
    boxes.inputAnswers.push_back(QStringLiteral("  B. Operator "));
    RunCalibrationReport(nullptr, request, setup, DbPath());
    EXPECT_EQ(boxes.inputs, QStringList{"Operator's name for the report:"});
    EXPECT_TRUE(PdfText(Out("asked.pdf")).contains(QStringLiteral("B. Operator")));

    const QStringList before = Entries(m_out.path());
    dialogs.answer = Out("cancelled.pdf");
    RunCalibrationReport(nullptr, request, setup, DbPath()); // the box cancelled
    EXPECT_EQ(Entries(m_out.path()), before);
    EXPECT_EQ(dialogs.suggestions.size(), 1) << "no file dialog after a cancelled name";
    EXPECT_TRUE(boxes.errors.isEmpty());
}

} // namespace
