#include "Search.h"

#include <QApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QScreen>
#include <QShowEvent>
#include <QVBoxLayout>

// ---------------------------------------------------------------------------
// TBusyIndicator

TBusyIndicator::TBusyIndicator(QWidget *parent) : QWidget(parent)
{
    setFixedSize(50, 50);
    m_timer.setInterval(80);
    connect(&m_timer, &QTimer::timeout, this, [this] {
        m_frame = (m_frame + 1) % DotCount;
        update();
    });
}

void TBusyIndicator::UpdateTimer()
{
    if (isEnabled() && isVisible()) {
        if (!m_timer.isActive())
            m_timer.start();
    } else {
        m_timer.stop();
    }
}

void TBusyIndicator::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::EnabledChange) {
        UpdateTimer();
        update();
    }
}

void TBusyIndicator::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    UpdateTimer();
}

void TBusyIndicator::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    UpdateTimer();
}

void TBusyIndicator::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    const QPointF centre = QRectF(rect()).center();
    const qreal radius = qMin(width(), height()) / 2.0 - 5;
    const QColor head = isEnabled() ? palette().color(QPalette::Highlight) : palette().color(QPalette::Mid);
    for (int i = 0; i < DotCount; ++i) {
        // Dots fade out behind the head; a stopped indicator shows an even ring.
        const int behind = (m_frame - i + DotCount) % DotCount;
        QColor c = head;
        c.setAlphaF(isEnabled() ? 1.0 - 0.8 * behind / DotCount : 0.4);
        p.setBrush(c);
        p.save();
        p.translate(centre);
        p.rotate(360.0 * i / DotCount);
        p.drawEllipse(QPointF(0, -radius), 3.5, 3.5);
        p.restore();
    }
}

// ---------------------------------------------------------------------------
// TInstrumentSearch

TInstrumentSearch::TInstrumentSearch(QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("InstrumentSearch"));
    setWindowTitle(QStringLiteral("Pellion"));
    // Fixed dialog border without border icons, above every other window.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowStaysOnTopHint);
    setCursor(Qt::WaitCursor); // the hourglass over the whole window

    QFont bold = font();
    bold.setBold(true);
    Label1 = new QLabel(this);
    Label1->setObjectName(QStringLiteral("Label1"));
    Label1->setFont(bold);
    Label2 = new QLabel(QStringLiteral("Please Wait"), this);
    Label2->setObjectName(QStringLiteral("Label2"));
    Label2->setFont(bold);
    AdvWiiProgressBar1 = new TBusyIndicator(this);
    AdvWiiProgressBar1->setObjectName(QStringLiteral("AdvWiiProgressBar1"));
    AdvWiiProgressBar1->setEnabled(false);

    auto *texts = new QVBoxLayout;
    texts->addWidget(Label1);
    texts->addWidget(Label2);
    texts->addStretch(1);
    auto *layout = new QHBoxLayout(this);
    layout->addLayout(texts, 1);
    layout->addWidget(AdvWiiProgressBar1, 0, Qt::AlignVCenter);
    layout->setSizeConstraint(QLayout::SetFixedSize);

    FormCreate();
}

void TInstrumentSearch::FormCreate()
{
    Label1->setText(QStringLiteral("Searching For Instrument...."));
}

void TInstrumentSearch::FormShow()
{
    AdvWiiProgressBar1->setEnabled(true);
}

void TInstrumentSearch::FormClose()
{
    AdvWiiProgressBar1->setEnabled(false);
}

void TInstrumentSearch::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    if (event->spontaneous())
        return;
    // Centred on the main window: the owner's window, or without owner the
    // program's active window, else the screen.
    adjustSize();
    const QWidget *over = parentWidget() ? parentWidget()->window() : QApplication::activeWindow();
    if (over == this)
        over = nullptr;
    const QRect area = over ? over->frameGeometry()
                            : (screen() ? screen()->availableGeometry() : QRect(QPoint(0, 0), size()));
    move(area.center() - rect().center());
    FormShow();
}

void TInstrumentSearch::hideEvent(QHideEvent *event)
{
    QDialog::hideEvent(event);
    // Every way of closing (close, done, hide) ends here.
    if (!event->spontaneous())
        FormClose();
}
