#include "CaptionLabel.h"

TCaptionLabel::TCaptionLabel(const QString &caption, QWidget *parent) : QLabel(parent)
{
    setTextFormat(Qt::PlainText);
    SetCaption(caption);
}

QString TCaptionLabel::DisplayText(const QString &caption)
{
    QString shown = caption;
    shown.replace(QChar(0x00AD), QChar(0x207B));
    return shown;
}

void TCaptionLabel::SetCaption(const QString &caption)
{
    m_caption = caption;
    setText(DisplayText(caption));
}

TChemLabel::TChemLabel(const QString &caption, QWidget *parent) : QLabel(parent)
{
    setTextFormat(Qt::RichText);
    SetCaption(caption);
}

QString TChemLabel::RichText(const QString &caption)
{
    QString html;
    QChar previous;
    for (const QChar c : caption) {
        if (c.isDigit() && previous.isLetter())
            html += QStringLiteral("<sub>") + c + QStringLiteral("</sub>");
        else
            html += QString(c).toHtmlEscaped();
        if (!c.isDigit())
            previous = c;
    }
    return html;
}

void TChemLabel::SetCaption(const QString &caption)
{
    m_caption = caption;
    setText(RichText(caption));
}
