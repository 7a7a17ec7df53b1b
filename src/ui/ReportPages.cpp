/*
 * Lays report content down the page by moving one cursor, m_y, past each piece: a method measures
 * its text, breaks the page if the piece won't fit, draws at the cursor and advances it. With a
 * null painter the same path runs, but nothing is drawn and only the cursor and page number move.
 * That is why measuring and advancing must never depend on the painter: both passes have to break
 * at the same places for the page total to hold. Footers are drawn as a page is left, and Finish
 * draws the last one.
 */
#include "ReportPages.h"

#include <algorithm>

namespace report {

TPages::TPages(QPdfWriter &writer, QPainter *painter, int pageCount, QString footer)
    : m_writer(writer), m_p(painter), m_pageCount(pageCount), m_footer(std::move(footer))
{
    // Must come before the margins, because Mm converts with m_dpi; at 300 dpi, 18 mm is about 213
    // device units.
    m_dpi = writer.resolution();
    m_left = Mm(18);
    m_right = writer.width() - Mm(18);
    m_top = Mm(16);
    // The footer hangs below m_bottom: its text starts 6 mm down and is 5 mm high, so it needs 11
    // of these 18 mm.
    m_bottom = writer.height() - Mm(18);
    m_y = m_top;
    m_body.setFamilies({QStringLiteral("DejaVu Sans"), QStringLiteral("Arial"), QStringLiteral("Helvetica")});
    m_body.setStyleHint(QFont::SansSerif);
    // No ligatures: "fl" drawn as one glyph would read back as U+FB02,
    // and a search for "flow" in the PDF would not find it.
    m_body.setStyleStrategy(QFont::PreferNoShaping);
    m_body.setPointSizeF(9);
}

QFont TPages::Font(double points, bool bold) const
{
    QFont f = m_body;
    f.setPointSizeF(points);
    f.setBold(bold);
    return f;
}

void TPages::Title(const QString &text)
{
    const QFont f = Font(17, true);
    const double h = TextHeight(text, f, Width());
    Draw(QRectF(m_left, m_y, Width(), h), f, Qt::AlignLeft, text);
    m_y += h + Mm(1);
    Rule(Mm(0.5));
    m_y += Mm(3);
}

void TPages::Heading(const QString &text)
{
    const QFont f = Font(11.5, true);
    const double h = TextHeight(text, f, Width());
    // The 12 mm cover the 3 mm gap above and 1.5 mm below the heading, leaving 7.5 mm for the
    // start of what follows.
    Need(h + Mm(12)); // never a heading alone at the foot of a page
    m_y += Mm(3);
    Draw(QRectF(m_left, m_y, Width(), h), f, Qt::AlignLeft, text);
    m_y += h + Mm(1.5);
}

void TPages::Paragraph(const QString &text, const QFont &font)
{
    const double h = TextHeight(text, font, Width());
    Need(h);
    Draw(QRectF(m_left, m_y, Width(), h), font, Qt::AlignLeft, text);
    m_y += h + Mm(1.2);
}

void TPages::Fields(const std::vector<std::pair<QString, QString>> &fields)
{
    const double labelWidth = Mm(38);
    const QFont bold = Font(m_body.pointSizeF(), true);
    for (const auto &[label, value] : fields) {
        // Label and value wrap separately, so the taller of the two sets the height and the pair
        // is never split across pages.
        const double h = std::max(TextHeight(label, bold, labelWidth - Mm(2)),
                                  TextHeight(value, m_body, Width() - labelWidth));
        Need(h);
        Draw(QRectF(m_left, m_y, labelWidth - Mm(2), h), bold, Qt::AlignLeft, label);
        Draw(QRectF(m_left + labelWidth, m_y, Width() - labelWidth, h), m_body, Qt::AlignLeft, value);
        m_y += h + Mm(0.8);
    }
    m_y += Mm(0.8);
}

void TPages::Table(const std::vector<TColumn> &columns, const std::vector<QStringList> &rows)
{
    double total = 0;
    for (const TColumn &c : columns)
        total += c.width;
    std::vector<double> widths;
    // Widths are relative shares, so they need not add up to 1 or 100: shares of 1 and 3 give a
    // quarter and three quarters. Their sum must be above zero.
    for (const TColumn &c : columns)
        widths.push_back(Width() * c.width / total);
    const QFont head = Font(m_body.pointSizeF() - 0.5, true);
    const QFont cell = Font(m_body.pointSizeF() - 0.5);
    const double pad = Mm(1);
    auto rowHeight = [&](const QStringList &texts, const QFont &f) {
        double h = 0;
        // Bounded by both lists, here and in drawRow: a short row leaves its last cells blank, and
        // texts beyond the columns are ignored.
        for (std::size_t i = 0; i < columns.size() && i < std::size_t(texts.size()); ++i)
            h = std::max(h, TextHeight(texts[i], f, widths[i] - 2 * pad));
        return h + 2 * pad;
    };
    QStringList titles;
    for (const TColumn &c : columns)
        titles << c.title;
    const double headHeight = rowHeight(titles, head);
    auto drawRow = [&](const QStringList &texts, const QFont &f, double h, bool shaded) {
        if (m_p && shaded)
            m_p->fillRect(QRectF(m_left, m_y, Width(), h), QColor(238, 240, 244));
        double x = m_left;
        for (std::size_t i = 0; i < columns.size() && i < std::size_t(texts.size()); ++i) {
            Draw(QRectF(x + pad, m_y + pad, widths[i] - 2 * pad, h - 2 * pad), f, columns[i].align, texts[i]);
            x += widths[i];
        }
        m_y += h;
    };
    auto header = [&] {
        drawRow(titles, head, headHeight, true);
        Rule(Mm(0.25));
    };
    // Asks for room for the header and the first row together, so a header isn't left alone at the
    // foot of a page.
    Need(headHeight + (rows.empty() ? 0 : rowHeight(rows.front(), cell)));
    header();
    for (const QStringList &row : rows) {
        const double h = rowHeight(row, cell);
        // Tested here rather than through Need, because the header has to be repeated after the
        // break.
        if (m_y + h > m_bottom) {
            NewPage();
            header();
        }
        drawRow(row, cell, h, false);
        Rule(Mm(0.1), QColor(200, 200, 200));
    }
    m_y += Mm(2);
}

void TPages::Draw(const QRectF &rect, const QFont &font, Qt::Alignment align, const QString &text)
{
    // Callers advance m_y themselves, so leaving early in the counting pass doesn't change the
    // layout.
    if (!m_p)
        return;
    m_p->setFont(font);
    m_p->setPen(Qt::black);
    m_p->drawText(rect, int(align | Qt::AlignTop) | Qt::TextWordWrap, text);
}

void TPages::Rule(double width, const QColor &colour)
{
    if (m_p) {
        m_p->setPen(QPen(colour, width));
        m_p->drawLine(QPointF(m_left, m_y), QPointF(m_right, m_y));
    }
    m_y += width;
}

void TPages::Footer()
{
    if (!m_p)
        return;
    const QFont f = Font(7.5);
    const double y = m_bottom + Mm(6);
    m_p->setPen(QPen(QColor(120, 120, 120), Mm(0.15)));
    m_p->drawLine(QPointF(m_left, y - Mm(1.5)), QPointF(m_right, y - Mm(1.5)));
    const QRectF rect(m_left, y, Width(), Mm(5));
    m_p->setFont(f);
    m_p->setPen(QColor(80, 80, 80));
    m_p->drawText(rect, Qt::AlignLeft | Qt::AlignTop, m_footer);
    // A page count of zero or less means the total isn't known, and the number is printed without
    // it.
    m_p->drawText(rect, Qt::AlignRight | Qt::AlignTop,
                  m_pageCount > 0 ? QStringLiteral("Page %1 of %2").arg(m_page).arg(m_pageCount)
                                  : QStringLiteral("Page %1").arg(m_page));
}

void TPages::NewPage()
{
    // The footer goes first, while the painter is still on the page being left and m_page still
    // holds its number.
    Footer();
    if (m_p)
        m_writer.newPage();
    ++m_page;
    m_y = m_top;
}

} // namespace report
