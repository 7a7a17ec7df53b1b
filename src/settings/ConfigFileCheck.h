#pragma once
// The look at config.ini the program without a window takes at start (and at
// each reload): a file it can make little of is said in one line, because a
// damaged or foreign file otherwise reads as all defaults without a word (the
// device link on no port, the PLC link off, or a serial slave on COM1).
#include <QString>
#include <QStringList>

class TIniFile;

// The sections the program reads.
QStringList KnownConfigSections();

// One line naming the file when part of it cannot be parsed (lines that are
// no text, section headers without their closing ']'), or when it holds no
// section the program reads; empty when neither, or when the file does not
// exist. The file itself is never changed here.
QString ConfigFileCheckText(const TIniFile &ini);
