#include "app/core/IniFile.h"

#include "calc/FloatText.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStringDecoder>
#include <QStringEncoder>
#include <QStringList>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

// The wide-character converters of SimpleIni are not needed: the text is
// handed over as UTF-8 bytes.
#define SI_NO_CONVERSION
// Debian's SimpleIni.h keeps its template bodies behind SI_IMPLEMENTATION.
#define SI_IMPLEMENTATION
#include <SimpleIni.h>

namespace {

// How the file on disk is encoded, so a save writes it back the same way.
enum class Encoding { Utf8, Utf16LE, Utf16BE, Latin1 };

struct FileFormat
{
    Encoding encoding = Encoding::Utf8;
    bool bom = false;
    // Comment lines after the last key: SimpleIni keeps a comment only with
    // the section or key below it, so these are carried over by hand.
    QString trailingComments;
#ifdef Q_OS_WIN
    bool crlf = true;
#else
    bool crlf = false;
#endif
};

enum class LoadStatus { Missing, Loaded, Unreadable };

// Reads the file into a fresh SimpleIni document (CSimpleIniA compares
// section and key names without regard to ASCII letter case). Files written
// by other programs may be UTF-8 (with or without a byte-order mark), UTF-16
// with a mark, or an 8-bit code page; the last is read byte for byte as
// Latin-1, so every byte survives a save unchanged.
QString trailingComments(const QString &text)
{
    const QStringList lines = text.split(QLatin1Char('\n'));
    qsizetype first = lines.size();
    bool anyComment = false;
    // A file of comments alone keeps them as SimpleIni's file comment.
    bool anyEntry = false;
    for (const QString &line : lines) {
        const QString t = line.trimmed();
        if (!t.isEmpty() && !t.startsWith(QLatin1Char(';')) && !t.startsWith(QLatin1Char('#'))) {
            anyEntry = true;
            break;
        }
    }
    if (!anyEntry)
        return QString();
    while (first > 0) {
        const QString line = lines.at(first - 1).trimmed();
        if (line.isEmpty()) {
            --first;
        } else if (line.startsWith(QLatin1Char(';')) || line.startsWith(QLatin1Char('#'))) {
            anyComment = true;
            --first;
        } else {
            break;
        }
    }
    if (!anyComment)
        return QString();
    QStringList tail = lines.mid(first);
    while (!tail.isEmpty() && tail.front().trimmed().isEmpty())
        tail.removeFirst();
    while (!tail.isEmpty() && tail.back().trimmed().isEmpty())
        tail.removeLast();
    for (QString &line : tail)
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
    return tail.join(QLatin1Char('\n'));
}

LoadStatus loadDocument(const QString &path, CSimpleIniA &doc, FileFormat &format)
{
    doc.Reset();
    doc.SetUnicode(true);
    doc.SetMultiKey(false);
    doc.SetMultiLine(false);
    doc.SetSpaces(false); // key=value, as the platform's profile writer does

    QFile file(path);
    if (!file.exists())
        return LoadStatus::Missing;
    if (!file.open(QIODevice::ReadOnly))
        return LoadStatus::Unreadable;
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        return LoadStatus::Unreadable;
    file.close();

    QString text;
    if (bytes.startsWith("\xFF\xFE")) {
        format.encoding = Encoding::Utf16LE;
        format.bom = true;
        text = QStringDecoder(QStringConverter::Utf16LE)(bytes.mid(2));
    } else if (bytes.startsWith("\xFE\xFF")) {
        format.encoding = Encoding::Utf16BE;
        format.bom = true;
        text = QStringDecoder(QStringConverter::Utf16BE)(bytes.mid(2));
    } else {
        const bool bom = bytes.startsWith("\xEF\xBB\xBF");
        const QByteArray body = bom ? bytes.mid(3) : bytes;
        QStringDecoder utf8(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
        text = utf8(body);
        if (!utf8.hasError()) {
            format.encoding = Encoding::Utf8;
            format.bom = bom;
        } else {
            format.encoding = Encoding::Latin1;
            format.bom = false;
            text = QString::fromLatin1(body);
        }
    }
    format.crlf = text.contains(QLatin1String("\r\n"));
    format.trailingComments = trailingComments(text);
    const QByteArray utf8Text = text.toUtf8();
    if (doc.LoadData(utf8Text.constData(), static_cast<size_t>(utf8Text.size())) < 0)
        return LoadStatus::Unreadable;
    return LoadStatus::Loaded;
}

QByteArray encodeDocument(const CSimpleIniA &doc, const FileFormat &format)
{
    std::string out;
    doc.Save(out, false);
    QString text = QString::fromUtf8(out.data(), static_cast<qsizetype>(out.size()));
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    if (!format.trailingComments.isEmpty()) {
        if (!text.isEmpty() && !text.endsWith(QLatin1Char('\n')))
            text += QLatin1Char('\n');
        text += QLatin1Char('\n') + format.trailingComments + QLatin1Char('\n');
    }
    if (format.crlf)
        text.replace(QLatin1Char('\n'), QLatin1String("\r\n"));

    switch (format.encoding) {
    case Encoding::Utf16LE:
        return QByteArray("\xFF\xFE", 2) + QStringEncoder(QStringConverter::Utf16LE)(text);
    case Encoding::Utf16BE:
        return QByteArray("\xFE\xFF", 2) + QStringEncoder(QStringConverter::Utf16BE)(text);
    case Encoding::Latin1: {
        bool fits = true;
        for (QChar c : text)
            if (c.unicode() > 0xFF) {
                fits = false;
                break;
            }
        if (fits)
            return text.toLatin1();
        // A value the file's code page cannot hold: switch the file to UTF-8
        // rather than lose characters.
        return text.toUtf8();
    }
    case Encoding::Utf8:
        break;
    }
    return (format.bom ? QByteArray("\xEF\xBB\xBF") : QByteArray()) + text.toUtf8();
}

struct PendingWrite
{
    QByteArray section, key, value;
};

// A value must stay on its line: a line break would end the value and let the
// rest read as new keys or sections.
QByteArray oneLine(const QString &value)
{
    QString v = value;
    v.replace(QLatin1Char('\r'), QLatin1Char(' '));
    v.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return v.toUtf8();
}

} // namespace

struct TIniFile::Impl
{
    CSimpleIniA doc;
    FileFormat format;
    std::vector<PendingWrite> pending;
};

TIniFile::TIniFile(const QString &fileName) : d(std::make_unique<Impl>()), m_fileName(fileName)
{
    // A file that cannot be read reads as empty, as with the platform's
    // profile functions; UpdateFile refuses to overwrite it.
    if (loadDocument(m_fileName, d->doc, d->format) == LoadStatus::Unreadable)
        loadDocument(QString(), d->doc, d->format);
}

TIniFile::~TIniFile() = default;

bool TIniFile::SectionExists(const QString &section) const
{
    return d->doc.GetSectionSize(section.toUtf8().constData()) >= 0;
}

bool TIniFile::ValueExists(const QString &section, const QString &key) const
{
    return d->doc.GetValue(section.toUtf8().constData(), key.toUtf8().constData(), nullptr) != nullptr;
}

QString TIniFile::ReadString(const QString &section, const QString &key, const QString &defaultValue) const
{
    const char *raw = d->doc.GetValue(section.toUtf8().constData(), key.toUtf8().constData(), nullptr);
    if (!raw)
        return defaultValue;
    QString value = QString::fromUtf8(raw).trimmed();
    // The platform's profile reader drops one pair of enclosing quotes.
    if (value.size() >= 2 && ((value.front() == QLatin1Char('"') && value.back() == QLatin1Char('"')) ||
                              (value.front() == QLatin1Char('\'') && value.back() == QLatin1Char('\''))))
        value = value.mid(1, value.size() - 2);
    return value;
}

int TIniFile::ReadInteger(const QString &section, const QString &key, int defaultValue) const
{
    const QString text = ReadString(section, key, QString());
    if (text.isEmpty())
        return defaultValue;
    return TextToInt(text).value_or(defaultValue);
}

bool TIniFile::ReadBool(const QString &section, const QString &key, bool defaultValue) const
{
    return ReadInteger(section, key, defaultValue ? 1 : 0) != 0;
}

double TIniFile::ReadFloat(const QString &section, const QString &key, double defaultValue) const
{
    const QString text = ReadString(section, key, QString());
    if (text.isEmpty())
        return defaultValue;
    const std::optional<long double> v = TextToFloat(text, LocaleDecimalSeparator());
    if (!v || std::fabs(*v) > std::numeric_limits<double>::max())
        return defaultValue;
    return static_cast<double>(*v);
}

void TIniFile::WriteString(const QString &section, const QString &key, const QString &value)
{
    PendingWrite w{section.toUtf8(), key.toUtf8(), oneLine(value)};
    d->doc.SetValue(w.section.constData(), w.key.constData(), w.value.constData());
    d->pending.push_back(std::move(w));
}

void TIniFile::WriteInteger(const QString &section, const QString &key, int value)
{
    WriteString(section, key, QString::number(value));
}

void TIniFile::WriteBool(const QString &section, const QString &key, bool value)
{
    WriteString(section, key, value ? QStringLiteral("1") : QStringLiteral("0"));
}

void TIniFile::WriteFloat(const QString &section, const QString &key, double value)
{
    WriteString(section, key, FloatToStrGeneral(value, LocaleDecimalSeparator()));
}

bool TIniFile::Modified() const
{
    return !d->pending.empty();
}

void TIniFile::UpdateFile()
{
    if (d->pending.empty())
        return;
    const EIniFileException refused(
        QStringLiteral("Unable to write to %1").arg(QDir::toNativeSeparators(m_fileName)));

    // Start from the file as it is now, so keys edited by hand since this
    // object read it are kept, and apply only this object's writes.
    const QFileInfo info(m_fileName);
    if (info.exists() && (!info.isFile() || !info.isWritable()))
        throw refused; // a read-only file stays as it is
    CSimpleIniA fresh;
    FileFormat format;
    if (loadDocument(m_fileName, fresh, format) == LoadStatus::Unreadable)
        throw refused; // never replace settings we could not read
    for (const PendingWrite &w : d->pending)
        fresh.SetValue(w.section.constData(), w.key.constData(), w.value.constData());
    const QByteArray bytes = encodeDocument(fresh, format);

    // Written to a temporary file beside it and renamed over it on commit: a
    // crash or a full disk leaves the old file or the new one, never half a file.
    // Unbuffered, and written in a loop: a buffered QSaveFile takes a short
    // write (a full disk, a file size limit) for success and commits a
    // truncated file. Here a short write is retried, and the error it then
    // gives cancels the save.
    QSaveFile file(m_fileName);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        throw refused;
    for (qint64 done = 0; done < bytes.size();) {
        const qint64 n = file.write(bytes.constData() + done, bytes.size() - done);
        if (n <= 0) {
            file.cancelWriting();
            throw refused;
        }
        done += n;
    }
    if (!file.commit())
        throw refused;

    // The memory copy already holds these writes.
    d->pending.clear();
    d->format = format;
}

void UseIniFile(const QString &fileName, const std::function<void(TIniFile &)> &proc)
{
    TIniFile ini(fileName); // freed on every way out of this function
    proc(ini);
    ini.UpdateFile();
}
