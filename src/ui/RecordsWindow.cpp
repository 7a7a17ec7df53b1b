/*
 * Shows the recorded events of a database in a filtered table, with the details of the selected
 * row beneath, and offers a CSV export and a report. Refresh turns the filter fields into a query,
 * replaces the window's list of rows and resets the table model, which reads that same list by
 * reference. A selection then fetches its details from the database by event id. The database is
 * opened by a short-lived reader for each query, so the window holds only the rows last read, and
 * both the table and the export work from those.
 */
#include "RecordsWindow.h"

#include "CalibrationReport.h"
#include "calc/Uncertainty.h"
#include "settings/FilesFolder.h"
#include "settings/SaveFile.h"
#include "widgets/FileDialogs.h"
#include "widgets/MessageBoxes.h"

#include <QAbstractTableModel>
#include <QCheckBox>
#include <QDateTime>
#include <QDateTimeEdit>
#include <QDir>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QShortcut>
#include <QSplitter>
#include <QTableView>
#include <QVBoxLayout>

namespace {

// The values are the table's column numbers, so their order is the order on screen; colCount has
// to stay last because it gives the number of columns.
enum TColumn { colTime, colKind, colText, colCount };

// The table's rows, read from the window's list of events: only the cells
// in sight are ever formatted, so a long list fills at once.
class TRecordsModel : public QAbstractTableModel
{
  public:
    // The model keeps a reference to the list, not a copy. The list has to outlive the model's use
    // of it, and each replacement has to be followed by Reset before the view reads rows again.
    TRecordsModel(const std::vector<TRecordEvent> &rows, QObject *parent)
        : QAbstractTableModel(parent), m_rows(rows)
    {
    }
    // The list was replaced.
    void Reset()
    {
        // The reset makes the view forget its old row indexes. It also clears the selection
        // without emitting selectionChanged, which Refresh has to make up for.
        beginResetModel();
        endResetModel();
    }
    int rowCount(const QModelIndex &parent = {}) const override
    {
        // Only the invisible root has rows; a valid parent is a cell, and the cells of a table
        // have no children.
        return parent.isValid() ? 0 : int(m_rows.size());
    }
    int columnCount(const QModelIndex &parent = {}) const override { return parent.isValid() ? 0 : colCount; }
    QVariant data(const QModelIndex &index, int role) const override
    {
        // An index that is left over from a longer list gets an empty value instead of a read past
        // the end.
        if (!index.isValid() || index.row() >= int(m_rows.size()))
            return {};
        const TRecordEvent &e = m_rows[std::size_t(index.row())];
        if (role == Qt::DisplayRole) {
            switch (index.column()) {
            case colTime:
                return TRecordsWindow::TimeText(e.timeMs);
            case colKind:
                return RecordKindCaption(e.kind);
            case colText:
                return e.text;
            }
        }
        // A text wider than its column is read whole in the tool tip.
        if (role == Qt::ToolTipRole && index.column() == colText)
            return e.text;
        return {};
    }
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override
    {
        if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
            return {};
        switch (section) {
        case colTime:
            return QStringLiteral("Time");
        case colKind:
            return QStringLiteral("Kind");
        case colText:
            return QStringLiteral("Text");
        }
        return {};
    }

  private:
    const std::vector<TRecordEvent> &m_rows;
};

// Numbers of the details: six significant digits, a decimal point whatever
// the locale, as the events' own texts have them.
QString Num(double value)
{
    // For example, 12.3456789 gives 12.3457 and 1234567 gives 1.23457e+06; trailing zeros are not
    // written, so 0.5 stays 0.5.
    return QString::number(value, 'g', 6);
}

// Indexed by channel number, like the statistics of a stretch, so the names have to keep the
// channels' order. A channel added without a name here would leave a null entry, which prints as
// an empty name.
const char *const kChannelNames[tcChannelCount] = {"Temperature", "Reservoir flow", "Dilution flow",
                                                   "Pressure"};

// The result has at least the origin line, so it is never empty; DetailsOf relies on that to tell
// a record that was found from one that was not.
QString ApplyDetails(const TRecordApply &apply)
{
    QStringList lines;
    lines << QStringLiteral("Origin: %1").arg(apply.origin);
    if (!apply.notWritten.isEmpty())
        lines << QStringLiteral("Nothing was written: %1").arg(apply.notWritten);
    if (apply.setPoints.empty())
        lines << QStringLiteral("No set-points.");
    else
        lines << QStringLiteral("Set-points:");
    for (const TRecordSetPoint &s : apply.setPoints) {
        // The four texts are filled in by one arg call, so a "%1" inside a recorded name or value
        // is not taken for a place to fill. The reason is formatted apart and appended for the
        // same effect.
        QString line = QStringLiteral("  %1: %2 \u2192 %3, %4").arg(s.name, s.before, s.after, s.outcome);
        if (!s.reason.isEmpty())
            line += QStringLiteral(" (%1)").arg(s.reason);
        lines << line;
    }
    return lines.join(QLatin1Char('\n'));
}

QString AlarmDetails(const TRecordAlarm &alarm)
{
    QStringList lines;
    // Four digits padded with zeros, so 165 gives 0x00A5. The prefix is joined outside toUpper to
    // keep its x in lower case.
    const auto hex = [](quint16 word) {
        return QStringLiteral("0x") + QStringLiteral("%1").arg(word, 4, 16, QLatin1Char('0')).toUpper();
    };
    lines << QStringLiteral("Alarm word before: %1").arg(hex(alarm.before));
    lines << QStringLiteral("Alarm word after: %1").arg(hex(alarm.after));
    QStringList set, cleared, still;
    // Each bit is compared in the two words. With 0x0005 before and 0x0006 after, bit 0 is
    // cleared, bit 1 is set and bit 2 is still set; a bit that is 0 in both words goes in no list.
    for (int bit = 0; bit < 16; ++bit) {
        const bool was = alarm.before & (1u << bit), is = alarm.after & (1u << bit);
        const QString name = RecordAlarmFlagName(bit);
        if (is && !was)
            set << name;
        else if (was && !is)
            cleared << name;
        else if (is)
            still << name;
    }
    const auto listed = [](const QStringList &names) {
        return names.isEmpty() ? QStringLiteral("none") : names.join(QStringLiteral(", "));
    };
    lines << QStringLiteral("Set: %1").arg(listed(set));
    lines << QStringLiteral("Cleared: %1").arg(listed(cleared));
    lines << QStringLiteral("Still set: %1").arg(listed(still));
    return lines.join(QLatin1Char('\n'));
}

QString StretchDetails(const TRecordStretch &s)
{
    QStringList lines;
    lines << QStringLiteral("Start: %1").arg(TRecordsWindow::TimeText(s.startMs));
    lines << QStringLiteral("End: %1").arg(TRecordsWindow::TimeText(s.endMs));
    // Whole seconds, with the fraction dropped: 125900 ms gives 125 s, shown as 2 min 5 s.
    const qint64 seconds = (s.endMs - s.startMs) / 1000;
    lines << QStringLiteral("Duration: %1 min %2 s").arg(seconds / 60).arg(seconds % 60);
    lines << QStringLiteral("Readings (mean, standard deviation, minimum, maximum):");
    for (int c = 0; c < tcChannelCount; ++c) {
        const TRecordStat &st = s.stat[std::size_t(c)];
        const QString name = QString::fromLatin1(kChannelNames[c]);
        // Without readings the mean and the limits describe nothing, so the channel gets a line
        // without numbers. Otherwise the second arg call fills %6, the one place the first leaves
        // open.
        if (st.n == 0)
            lines << QStringLiteral("  %1: no readings").arg(name);
        else
            lines << QStringLiteral("  %1: mean %2, sd %3, min %4, max %5 (n = %6)")
                         .arg(name, Num(st.mean), Num(st.sd), Num(st.min), Num(st.max))
                         .arg(st.n);
    }
    // Three cases: a value with its uncertainty, a value alone, and no value. The uncertainty is
    // printed only together with a value, and the coverage text beside it depends on whether the
    // budget holds a basis bias line.
    if (s.delivered && s.deliveredU)
        lines << QStringLiteral("Delivered concentration: %1 \u00B1 %2 %3 (%4)")
                     .arg(Num(*s.delivered), Num(*s.deliveredU), s.unit,
                          conc::CoverageText(RecordBasisBias(s.budget) != nullptr));
    else if (s.delivered)
        lines << QStringLiteral("Delivered concentration: %1 %2 (no uncertainty)")
                     .arg(Num(*s.delivered), s.unit);
    else
        lines << QStringLiteral("Delivered concentration: could not be computed");
    lines << QStringLiteral("Unit: %1").arg(s.unit);
    lines << QStringLiteral("Basis: %1").arg(s.basis);
    lines << QStringLiteral("Model: %1").arg(s.model);
    // The lines are printed in their stored order. Nothing sorts them here, so the heading holds
    // only if the budget was stored with its largest contribution first.
    if (!s.budget.empty()) {
        lines << QStringLiteral("Uncertainty budget (largest contribution first):");
        for (const TRecordBudgetLine &b : s.budget) {
            // A basis bias line is given as a value and its share of the output, without the
            // standard uncertainty and sensitivity the other lines have.
            if (IsRecordBasisBias(b))
                lines << QStringLiteral("  %1: %2 %3 of the output, %4 %5")
                             .arg(b.name, Num(b.value), b.valueUnit, Num(b.contribution), s.unit);
            else
                lines << QStringLiteral("  %1: %2 %3, u = %4 %5, sensitivity %6, contribution %7 %8")
                             .arg(b.name, Num(b.value), b.valueUnit, Num(b.u), b.uUnit, Num(b.sensitivity),
                                  Num(b.contribution), s.unit);
        }
    }
    return lines.join(QLatin1Char('\n'));
}

// Whole seconds: what a date-time field shows and gives back.
QDateTime WholeSeconds(qint64 ms)
{
    // For example, 1700000000400 becomes 1700000000000. Leftover milliseconds would stay hidden in
    // the field: a start would miss events early in the second it shows, and an end, to which
    // Filter adds 999, would run into the next second.
    return QDateTime::fromMSecsSinceEpoch(ms - ms % 1000);
}

} // namespace

// The time is given in the computer's local time zone. The table, the details and the stretch
// times all use this one format.
QString TRecordsWindow::TimeText(qint64 ms)
{
    return QDateTime::fromMSecsSinceEpoch(ms).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

TRecordsWindow::TRecordsWindow(const QString &databasePath, QWidget *parent)
    : QWidget(parent, Qt::Window), m_path(databasePath)
{
    setObjectName(QStringLiteral("frmRecords"));
    setWindowTitle(QStringLiteral("Records"));
    resize(900, 700);

    // --- The filter
    const QString timeFormat = QStringLiteral("yyyy-MM-dd HH:mm:ss");
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    // The cast keeps the product in 64 bits: in milliseconds, 25 days is already 2160000000, more
    // than a 32-bit int holds.
    m_from = new QDateTimeEdit(WholeSeconds(now - qint64(kDefaultDays) * 24 * 3600 * 1000), this);
    m_to = new QDateTimeEdit(WholeSeconds(now), this);
    for (QDateTimeEdit *e : {m_from, m_to}) {
        e->setDisplayFormat(timeFormat);
        e->setCalendarPopup(true);
    }
    m_from->setObjectName(QStringLiteral("edtFrom"));
    m_to->setObjectName(QStringLiteral("edtTo"));
    auto *fromLabel = new QLabel(QStringLiteral("&From:"), this);
    fromLabel->setBuddy(m_from);
    auto *toLabel = new QLabel(QStringLiteral("&To:"), this);
    toLabel->setBuddy(m_to);
    m_text = new QLineEdit(this);
    m_text->setObjectName(QStringLiteral("edtText"));
    m_text->setPlaceholderText(QStringLiteral("any text"));
    m_text->setClearButtonEnabled(true);
    auto *textLabel = new QLabel(QStringLiteral("Te&xt contains:"), this);
    textLabel->setBuddy(m_text);
    m_refresh = new QPushButton(QStringLiteral("&Refresh"), this);

    auto *kinds = new QHBoxLayout;
    kinds->addWidget(new QLabel(QStringLiteral("Kinds:"), this));
    // A box's place in m_kinds is the number of its kind, which Filter turns back into the kind.
    // This needs the kinds to be numbered from 0 without gaps.
    for (int k = 0; k < kRecordKindCount; ++k) {
        auto *box = new QCheckBox(RecordKindCaption(TRecordKind(k)), this);
        box->setObjectName(QStringLiteral("cbx") + RecordKindCaption(TRecordKind(k)));
        box->setChecked(true);
        m_kinds[std::size_t(k)] = box;
        kinds->addWidget(box);
    }
    kinds->addStretch(1);

    auto *filter = new QGridLayout;
    filter->addWidget(fromLabel, 0, 0);
    filter->addWidget(m_from, 0, 1);
    filter->addWidget(toLabel, 0, 2);
    filter->addWidget(m_to, 0, 3);
    filter->addWidget(textLabel, 0, 4);
    filter->addWidget(m_text, 0, 5);
    filter->addWidget(m_refresh, 0, 6);
    filter->setColumnStretch(5, 1);
    filter->addLayout(kinds, 1, 0, 1, 7);

    // --- What the database says when it cannot be read, and the count
    m_error = new QLabel(this);
    m_error->setObjectName(QStringLiteral("lblError"));
    m_error->setWordWrap(true);
    m_error->setTextInteractionFlags(Qt::TextSelectableByMouse);
    {
        QPalette red = m_error->palette();
        red.setColor(QPalette::WindowText, Qt::red);
        m_error->setPalette(red);
    }
    // Hidden means there is no error; Error relies on this state as well as on the text.
    m_error->hide();
    m_count = new QLabel(this);

    // --- The rows and the details of the selected one
    m_table = new QTableView(this);
    m_table->setObjectName(QStringLiteral("tblRecords"));
    // Setting the model also creates the table's selection model, so this has to come before the
    // connection to selectionChanged further down.
    m_table->setModel(new TRecordsModel(m_rows, m_table));
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setSelectionMode(QAbstractItemView::SingleSelection);
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->setWordWrap(false);
    m_table->verticalHeader()->hide();
    m_table->horizontalHeader()->setStretchLastSection(true);
    // The widths are measured from sample texts in the table's own font plus a margin, so they
    // follow the font size. The last column takes the space that remains.
    m_table->setColumnWidth(
        colTime, m_table->fontMetrics().horizontalAdvance(QStringLiteral("0000-00-00 00:00:00")) + 16);
    m_table->setColumnWidth(colKind,
                            m_table->fontMetrics().horizontalAdvance(QStringLiteral("Program")) + 24);
    m_details = new QPlainTextEdit(this);
    m_details->setObjectName(QStringLiteral("memDetails"));
    m_details->setReadOnly(true);
    m_details->setPlaceholderText(QStringLiteral("Select a row to see its details."));
    auto *split = new QSplitter(Qt::Vertical, this);
    split->addWidget(m_table);
    split->addWidget(m_details);
    split->setStretchFactor(0, 3);
    split->setStretchFactor(1, 1);

    // --- Buttons
    m_export = new QPushButton(QStringLiteral("&Export CSV..."), this);
    m_report = new QPushButton(QStringLiteral("Re&port..."), this);
    // Stays disabled until SetReportHandler supplies something to call.
    m_report->setEnabled(false);
    m_report->setToolTip(QStringLiteral("A report of the selected stable stretch, or else of the range"));
    auto *close = new QPushButton(QStringLiteral("&Close"), this);
    auto *bottom = new QHBoxLayout;
    bottom->addWidget(m_count, 1);
    bottom->addWidget(m_export);
    bottom->addWidget(m_report);
    bottom->addWidget(close);

    auto *layout = new QVBoxLayout(this);
    layout->addLayout(filter);
    layout->addWidget(m_error);
    layout->addWidget(split, 1);
    layout->addLayout(bottom);

    // The range's end follows the present time until it is set by hand.
    connect(m_to, &QDateTimeEdit::dateTimeChanged, this, [this] {
        if (!m_settingTo)
            m_toFollowsNow = false;
    });
    connect(m_refresh, &QPushButton::clicked, this, [this] { Refresh(); });
    connect(m_text, &QLineEdit::returnPressed, this, [this] { Refresh(); });
    // The connection is to the current selection model. Giving the table another model would
    // create a new one, and the details would stop following the selection.
    connect(m_table->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this] { SelectionChanged(); });
    connect(m_export, &QPushButton::clicked, this, [this] { ExportClick(); });
    connect(m_report, &QPushButton::clicked, this, [this] { ReportClick(); });
    connect(close, &QPushButton::clicked, this, &QWidget::close);
    // Esc closes the window, as it does a dialog.
    auto *escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    connect(escape, &QShortcut::activated, this, &QWidget::close);

    // The first fill comes last because it uses the filter fields, the table, the details and both
    // labels.
    Refresh();
}

void TRecordsWindow::SetRange(qint64 fromMs, qint64 toMs)
{
    m_settingTo = true;
    m_from->setDateTime(WholeSeconds(fromMs));
    m_to->setDateTime(WholeSeconds(toMs));
    m_settingTo = false;
    // A range given by the program counts as one set by hand. This has to be cleared before
    // Refresh, which would otherwise move the end to the present time.
    m_toFollowsNow = false;
    Refresh();
}

TRecordFilter TRecordsWindow::Filter() const
{
    TRecordFilter filter;
    filter.fromMs = m_from->dateTime().toMSecsSinceEpoch();
    // The whole second the field shows counts, so an event at 10:00:00.400
    // is in a range that ends at 10:00:00.
    filter.toMs = m_to->dateTime().toMSecsSinceEpoch() + 999;
    // With no box ticked the list stays empty, a case Refresh handles before it asks the reader.
    for (int k = 0; k < kRecordKindCount; ++k)
        if (m_kinds[std::size_t(k)]->isChecked())
            filter.kinds.push_back(TRecordKind(k));
    // Spaces at either end are dropped, so a field of blanks counts as an empty one.
    filter.text = m_text->text().trimmed();
    return filter;
}

QString TRecordsWindow::Error() const
{
    // isHidden tells whether the label itself was hidden. isVisible would also be false while the
    // whole window is not shown, and a real error would then be reported as none.
    return m_error->isHidden() ? QString() : m_error->text();
}

void TRecordsWindow::ShowError(const QString &text)
{
    m_error->setText(text);
    m_error->setVisible(!text.isEmpty());
}

void TRecordsWindow::Refresh()
{
    // The flag tells the dateTimeChanged handler that the program moves the end, not the operator;
    // without it the first refresh would stop the end from following the time.
    if (m_toFollowsNow) {
        m_settingTo = true;
        m_to->setDateTime(WholeSeconds(QDateTime::currentMSecsSinceEpoch()));
        m_settingTo = false;
    }
    // Selected points into m_rows, which is replaced below, so the id is copied out now. An id of
    // 0 stands for no selection.
    const TRecordEvent *selected = Selected();
    const qint64 keepId = selected ? selected->id : 0;

    const TRecordFilter filter = Filter();
    std::vector<TRecordEvent> rows;
    QString error, count;
    if (filter.kinds.empty()) {
        // An empty list of kinds means every kind to the reader; no box
        // ticked means none here.
        count = QStringLiteral("No kind is ticked.");
    } else if (filter.fromMs > filter.toMs) {
        count = QStringLiteral("From is after To.");
    } else {
        // The reader lives only for this query, and its error is fetched even when the database
        // did not open, so that the reason reaches the label.
        TRecordReader reader(m_path);
        if (reader.IsOpen())
            rows = reader.Events(filter);
        error = reader.Error();
        // After an error, rows that were already read are dropped rather than shown as if they
        // were the whole answer. A list that reaches the filter's limit is reported as cut short.
        if (!error.isEmpty())
            rows.clear();
        else if (int(rows.size()) >= filter.limit)
            count =
                QStringLiteral("%1 rows, the newest: narrow the range to see older ones.").arg(rows.size());
        else
            count = rows.size() == 1 ? QStringLiteral("1 row") : QStringLiteral("%1 rows").arg(rows.size());
    }

    // The new list goes in first and the model is reset straight after, before control returns to
    // the event loop, so the view does not paint new rows with old indexes.
    m_rows = std::move(rows);
    // The cast holds because the constructor gives the table a TRecordsModel and nothing here
    // replaces it.
    static_cast<TRecordsModel *>(m_table->model())->Reset();
    ShowError(error);
    m_count->setText(count);

    // The selected event is looked for by id because its row number can differ in the new list. It
    // stays at -1 when nothing was selected or the event is no longer in the result.
    int keepRow = -1;
    for (std::size_t i = 0; keepId != 0 && i < m_rows.size(); ++i)
        if (m_rows[i].id == keepId)
            keepRow = int(i);
    if (keepRow >= 0) {
        // Selecting it shows its details anew.
        m_table->selectRow(keepRow);
        m_table->scrollTo(m_table->model()->index(keepRow, 0));
    } else {
        // The reset cleared the selection without a signal, so the details are emptied by a direct
        // call.
        m_table->scrollToBottom();
        SelectionChanged();
    }
}

// The pointer leads into m_rows and is good only until the next Refresh; null means that no row is
// selected.
const TRecordEvent *TRecordsWindow::Selected() const
{
    const QModelIndexList rows = m_table->selectionModel()->selectedRows();
    if (rows.isEmpty())
        return nullptr;
    const int row = rows.first().row();
    return row >= 0 && row < int(m_rows.size()) ? &m_rows[std::size_t(row)] : nullptr;
}

void TRecordsWindow::SelectionChanged()
{
    // Runs on the selection signal and also directly from Refresh; without a selected row the
    // details are emptied, which brings the placeholder back.
    const TRecordEvent *event = Selected();
    m_details->setPlainText(event ? DetailsOf(*event) : QString());
}

QString TRecordsWindow::DetailsOf(const TRecordEvent &event)
{
    QString text =
        QStringLiteral("%1  %2\n%3").arg(TimeText(event.timeMs), RecordKindCaption(event.kind), event.text);
    // Only these three kinds have further details to look up. For the others the heading and the
    // event's text are the whole answer, and the database is not opened.
    if (event.kind != TRecordKind::Apply && event.kind != TRecordKind::Alarm &&
        event.kind != TRecordKind::Stable)
        return text;

    // The details are read anew for each selection, so they show what the database holds now, not
    // what it held when the list was filled.
    TRecordReader reader(m_path);
    QString more;
    if (reader.IsOpen()) {
        if (event.kind == TRecordKind::Apply) {
            if (const std::optional<TRecordApply> apply = reader.Apply(event.id))
                more = ApplyDetails(*apply);
        } else if (event.kind == TRecordKind::Alarm) {
            if (const std::optional<TRecordAlarm> alarm = reader.Alarm(event.id))
                more = AlarmDetails(*alarm);
        } else if (const std::optional<TRecordStretch> stretch = reader.Stretch(event.id)) {
            more = StretchDetails(*stretch);
        }
    }
    // The detail functions return at least one line each, so an empty text means that the database
    // did not open, the read failed or there is no such record. The reader's error tells the last
    // case from the other two.
    if (more.isEmpty())
        more = reader.Error().isEmpty()
                   ? QStringLiteral("The details are not in the database.")
                   : QStringLiteral("The details could not be read: %1").arg(reader.Error());
    return text + QStringLiteral("\n\n") + more;
}

// Writes the rows in the list as last refreshed. Filter fields changed since then have no effect
// on the file, and a list cut at the limit is exported cut.
void TRecordsWindow::ExportClick()
{
    const QString suggested =
        QStringLiteral("TorvanRecords-%1.csv").arg(QDate::currentDate().toString(QStringLiteral("yyyyMMdd")));
    const std::optional<QString> path = FileDialogs().SaveFileName(this, QStringLiteral("Export records"),
                                                                   QDir(ProgramFolder()).filePath(suggested),
                                                                   QStringLiteral("CSV files (*.csv)"));
    // No path means that the dialog was cancelled, which ends the export without a message.
    if (!path)
        return;
    // Saved whole or not at all: a failure leaves the target as it was.
    const QString error = SaveFileWhole(*path, RecordEventsCsv(m_rows));
    if (!error.isEmpty())
        MessageBoxes().Error(this, error);
}

void TRecordsWindow::SetReportHandler(std::function<void(const TRecordReportRequest &)> handler)
{
    m_reportHandler = std::move(handler);
    // An empty handler disables the button again, so a report can be taken away as well as
    // offered.
    m_report->setEnabled(bool(m_reportHandler));
}

// A selected stable stretch gives the report its own start and end; otherwise the range in the
// filter fields is used, after a question if some other row is selected.
void TRecordsWindow::ReportClick()
{
    if (!m_reportHandler)
        return;
    TRecordReportRequest request;
    const TRecordEvent *event = Selected();
    if (event && event->kind == TRecordKind::Stable) {
        // The row in the list does not give the start and end used here, so the stretch is read by
        // its event id. If that fails the report is given up; it does not fall back on the range.
        TRecordReader reader(m_path);
        const std::optional<TRecordStretch> stretch =
            reader.IsOpen() ? reader.Stretch(event->id) : std::optional<TRecordStretch>();
        if (!stretch) {
            MessageBoxes().Error(this, QStringLiteral("The stable stretch could not be read: %1")
                                           .arg(reader.Error().isEmpty()
                                                    ? QStringLiteral("it is not in the database")
                                                    : reader.Error()));
            return;
        }
        request.fromMs = stretch->startMs;
        request.toMs = stretch->endMs;
        // Set only for a stretch, so the handler can tell such a request from one for a plain
        // range.
        request.stretchEventId = event->id;
    } else {
        // Only the two times are used; the ticked kinds and the search text do not narrow a
        // report. They come from the fields as they stand, even if the list has not been refreshed
        // since, and the end includes the whole last second.
        const TRecordFilter filter = Filter();
        if (filter.fromMs > filter.toMs) {
            MessageBoxes().Error(this, QStringLiteral("The range's start (From) is after its end (To)."));
            return;
        }
        request.fromMs = filter.fromMs;
        request.toMs = filter.toMs;
        // A selected row that is no stable stretch (an Apply, say) does not
        // narrow the report: say what it will cover before it is written.
        if (event && !MessageBoxes().Question(this, QStringLiteral("Calibration report"),
                                              ReportCoverageQuestion(request.fromMs, request.toMs)))
            return;
    }
    // The request is captured by reference, so the call has to be over before this method returns;
    // a handler that works on later needs its own copy.
    ShowErrorsOf(this, [&] { m_reportHandler(request); });
}
