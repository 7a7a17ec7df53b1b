#pragma once
// Access to config.ini: the one class every reader and writer of the settings
// goes through (window creation, Apply, the setup dialog, the PLC link).
//
// An object lives for one operation: the constructor reads the file and closes
// it (a missing or unreadable file reads as empty); reads come from memory;
// writes change the memory copy and are remembered; UpdateFile() re-reads the
// file as it is now, applies the remembered writes and saves it atomically
// (QSaveFile), so a crash leaves the old file or the new one, never half a
// file. Nothing holds the file open between operations.
//
// Section and key names are matched without regard to letter case. Keys,
// sections and comments the program does not touch are kept; a write replaces
// a key's value in place or adds the key at the end of its section.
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

class TIniFile
{
  public:
    explicit TIniFile(const QString &fileName);
    ~TIniFile();
    TIniFile(const TIniFile &) = delete;
    TIniFile &operator=(const TIniFile &) = delete;

    const QString &FileName() const { return m_fileName; }

    bool SectionExists(const QString &section) const;
    bool ValueExists(const QString &section, const QString &key) const;

    // The stored text (blanks around it and one pair of enclosing quotes
    // removed, as the platform's profile reader does), or the default when
    // the key is missing.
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
    // read-only, or present but unreadable); the file on disk is then
    // unchanged.
    void UpdateFile();

  private:
    struct Impl;
    std::unique_ptr<Impl> d;
    QString m_fileName;
};

// Creates the INI object for the file, calls proc with it and saves its
// writes when proc returns normally. The object is freed whether or not proc
// raised; when proc raises, its writes are discarded and the exception goes on
// to the caller.
void UseIniFile(const QString &fileName, const std::function<void(TIniFile &)> &proc);
