#pragma once
// Access to config.ini: the one class every reader and writer of the settings
// goes through (window creation, Apply, the setup dialog, the PLC link).
//
// An object lives for one operation: the constructor reads the file and closes
// it (a missing file, or one that cannot be opened, reads as empty; ReadError()
// tells the second from the first); reads come from memory; writes change the
// memory copy and are remembered; UpdateFile() re-reads the file as it is now,
// applies the remembered writes and saves it atomically (QSaveFile), so a
// crash leaves the old file or the new one, never half a file. Nothing holds
// the file open between operations.
//
// Section and key names are matched without regard to ASCII letter case. When
// a section or a key appears twice, the first one counts and a write changes
// only the first. A write replaces a key's value on its line or adds the key
// after the last entry of its section; every other line (comments, blank
// lines, lines without "=", later duplicates) is kept as it is.
//
// The file may be UTF-8 or UTF-16LE, each with or without a byte-order mark,
// UTF-16BE with one, or an 8-bit code page; a save keeps its encoding and its
// lines' ends. An added line ends as most of the file's lines do, in CR LF or
// LF (the system's line end when there are none); a lone CR, which garbage
// leaves, is never copied. NUL characters are ignored when reading. Lines
// holding other control characters (binary garbage) cannot be read: they are
// skipped, and the first save keeps the file's bytes as they were in
// "<file>.unreadable" beside it, writes the file without those lines and
// tells the operator once, through the IniFileNotice.
#include "calc/GlobalUnit.h"

#include <QString>
#include <functional>
#include <memory>

// A write the system refuses: "Unable to write to <path>".
class EIniFileException : public ETorvanError
{
  public:
    using ETorvanError::ETorvanError;
};

// A value read from the file that the program refuses (RefuseIniValue).
class EIniValueError : public ETorvanError
{
  public:
    using ETorvanError::ETorvanError;
};

class TIniFile
{
  public:
    explicit TIniFile(const QString &fileName);
    ~TIniFile();
    TIniFile(const TIniFile &) = delete;
    TIniFile &operator=(const TIniFile &) = delete;

    const QString &FileName() const { return m_fileName; }

    // Why the file could not be read although it exists (not a file, no
    // permission, an I/O error), as the system says it; empty when it was
    // read, in full or in part, or does not exist. Such a file reads as
    // empty, and UpdateFile refuses to write over it.
    const QString &ReadError() const { return m_readError; }

    // What of the file cannot be parsed: lines that cannot be read (control
    // characters, bytes that are no text) and section headers without their
    // closing ']' (the keys under such a header fall to the section before
    // it); the number, from 1, of the first such line. All zero for a file
    // read in full, a missing one or one that could not be opened.
    struct TDamage
    {
        int unreadableLines = 0;
        int brokenHeaders = 0;
        int firstLine = 0;
    };
    TDamage Damage() const;

    bool SectionExists(const QString &section) const;
    bool ValueExists(const QString &section, const QString &key) const;

    // The stored text with the blanks around it and one pair of enclosing
    // quotes removed, or the default when the key is missing.
    QString ReadString(const QString &section, const QString &key, const QString &defaultValue) const;
    // Decimal, "$hex" or "0xhex"; a missing key or malformed value gives the default.
    int ReadInteger(const QString &section, const QString &key, int defaultValue) const;
    // Read as an integer, non-zero meaning true.
    bool ReadBool(const QString &section, const QString &key, bool defaultValue) const;
    // With the default locale's decimal separator; malformed gives the default.
    double ReadFloat(const QString &section, const QString &key, double defaultValue) const;

    void WriteString(const QString &section, const QString &key, const QString &value);
    void WriteInteger(const QString &section, const QString &key, int value);
    void WriteBool(const QString &section, const QString &key, bool value); // "1" / "0"
    // Shortest general form, default locale's decimal separator.
    void WriteFloat(const QString &section, const QString &key, double value);

    // True when writes are waiting for UpdateFile().
    bool Modified() const;

    // Saves the writes made since the last save (nothing to do without any).
    // Raises EIniFileException "Unable to write to <path>" when the file
    // cannot be written (its folder missing or not writable, the file
    // read-only or present but impossible to open, or no copy of a file that
    // could not be read in full could be kept); the file on disk is then
    // unchanged. Removes temporary files that a save killed half-way left
    // beside the file.
    void UpdateFile();

  private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
    QString m_fileName;
    QString m_readError;
};

// Refuses a value read from the file: raises EIniValueError whose message is
// the refusal's own text, then a line that names the key, its section and the
// file ("Key Address in section [ModbusServerConnection_RTU] of /path/config.ini"),
// so the operator knows which entry to mend and where.
[[noreturn]] void RefuseIniValue(const TIniFile &ini, const QString &section, const QString &key,
                                 const QString &message);

// Where the operator is told that config.ini could not be read in full and
// where its former bytes are kept (one call per such save, on the thread that
// saves). The program routes it to an information box; without a handler the
// text goes to the error output (qWarning).
using IniFileNotice = std::function<void(const QString &text)>;
// Routes the notice; an empty function puts the error output back.
void SetIniFileNotice(IniFileNotice notice);

// Creates the INI object for the file, calls proc with it and saves its
// writes when proc returns normally. The object is freed whether or not proc
// raised; when proc raises, its writes are discarded and the exception goes on
// to the caller.
void UseIniFile(const QString &fileName, const std::function<void(TIniFile &)> &proc);
