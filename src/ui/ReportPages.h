#pragma once
// The calibration report's page layout: text, label and value pairs, tables
// and drawn blocks laid top to bottom on A4 pages of a QPdfWriter, with a
// footer and "Page n of N" on each page. Text is drawn as text, without
// ligatures, so the PDF can be searched.
#include <QColor>
#include <QFont>
#include <QFontMetricsF>
#include <QPainter>
#include <QPdfWriter>
#include <QRectF>
#include <QString>
#include <QStringList>
#include <utility>
#include <vector>

namespace report {

struct TColumn
{
    QString title;
    double width; // share of the text width
    Qt::Alignment align = Qt::AlignLeft;
};

// Lays the report out on A4 pages top to bottom. It runs twice: once
// without a painter to count the pages, then painting, with "Page n of N"
// in each footer.
class TPages
{
  public:
    TPages(QPdfWriter &writer, QPainter *painter, int pageCount, QString footer);

    double Mm(double mm) const { return mm * m_dpi / 25.4; }
    double Width() const { return m_right - m_left; }
    int Page() const { return m_page; }
    QFont Font(double points, bool bold = false) const;
    const QFont &Body() const { return m_body; }

    double TextHeight(const QString &text, const QFont &font, double width) const
    {
        const QFontMetricsF fm(font, &m_writer);
        return fm.boundingRect(QRectF(0, 0, width, 1e9), Qt::TextWordWrap | Qt::AlignLeft, text).height();
    }

    // Starts a new page when height no longer fits on this one.
    void Need(double height)
    {
        if (m_y + height > m_bottom && m_y > m_top)
            NewPage();
    }

    void Space(double mm) { m_y += Mm(mm); }

    void Title(const QString &text);

    void Heading(const QString &text);

    void Paragraph(const QString &text, const QFont &font);
    void Paragraph(const QString &text) { Paragraph(text, m_body); }

    // Label and value pairs, the labels in a column of their own.
    void Fields(const std::vector<std::pair<QString, QString>> &fields);

    void Table(const std::vector<TColumn> &columns, const std::vector<QStringList> &rows);

    // A block drawn by draw(rect) in a rectangle of the text's width.
    template <class F> void Block(double height, F &&draw)
    {
        Need(height);
        if (m_p)
            draw(QRectF(m_left, m_y, Width(), height));
        m_y += height;
    }

    void Finish() { Footer(); }
    QPainter *Painter() const { return m_p; }

  private:
    void Draw(const QRectF &rect, const QFont &font, Qt::Alignment align, const QString &text);

    void Rule(double width, const QColor &colour = Qt::black);

    void Footer();

    void NewPage();

    QPdfWriter &m_writer;
    QPainter *m_p;
    int m_pageCount;
    QString m_footer;
    double m_dpi = 300;
    double m_left = 0, m_right = 0, m_top = 0, m_bottom = 0, m_y = 0;
    int m_page = 1;
    QFont m_body;
};

} // namespace report
