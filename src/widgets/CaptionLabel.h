#pragma once
// Labels whose caption is kept exactly as the program specifies it, while the
// screen shows a form the operator can read.
//
// Unit texts write an exponent as U+00AD (soft hyphen) followed by a
// superscript digit, e.g. "(ml min\u00AD\u00B9)". Qt draws a soft hyphen
// invisibly, which would make "min⁻¹" read as "min¹"; the label therefore
// shows U+207B (superscript minus) in its place. Caption() keeps the text.
#include <QLabel>

class TCaptionLabel : public QLabel
{
    Q_OBJECT
  public:
    explicit TCaptionLabel(const QString &caption = QString(), QWidget *parent = nullptr);
    QString Caption() const { return m_caption; }
    void SetCaption(const QString &caption);
    // The text drawn for a caption.
    static QString DisplayText(const QString &caption);

  private:
    QString m_caption;
};

// A label for chemical formulas: a digit that follows a letter is drawn as a
// subscript, so "(in. H2O)" shows the 2 of H2O lowered.
class TChemLabel : public QLabel
{
    Q_OBJECT
  public:
    explicit TChemLabel(const QString &caption = QString(), QWidget *parent = nullptr);
    QString Caption() const { return m_caption; }
    void SetCaption(const QString &caption);
    static QString RichText(const QString &caption);

  private:
    QString m_caption;
};
