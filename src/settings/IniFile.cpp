#include "settings/IniFile.h"
#include "settings/SaveFile.h"

#include "calc/FloatText.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QStringDecoder>
#include <QStringEncoder>
#include <QStringList>
#include <algorithm>
#include <cmath>
#include <limits>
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

// One line of the file as it is on disk. Lines are kept as they are unless a
// write changes them, so a save leaves everything the program does not own
// (comments, blank lines, lines without "=", keys and sections it never
// reads, later duplicates) byte for byte where it was.
struct Line
{
    enum Kind { Blank, Comment, Section, Key, Other, Damaged };

    QString text; // as decoded, without its line end; NUL characters included
    QString eol;  // "\r\n", "\n", "\r", or empty on a last line without one
    Kind kind = Blank;
    QString name; // the section's or the key's name
};

struct Document
{
    Encoding encoding = Encoding::Utf8;
    bool bom = false;
    QString newLine; // line end of added lines: the file's own
    std::vector<Line> lines;
    // Some of the file could not be read: lines with control characters
    // (binary garbage) or bytes that are no text in the file's encoding.
    bool damaged = false;
};

enum class LoadStatus { Missing, Loaded, Unreadable };

bool isBlankChar(QChar c)
{
    return c == QLatin1Char(' ') || c == QLatin1Char('\t');
}

QString trimBlanks(const QString &s)
{
    qsizetype begin = 0, end = s.size();
    while (begin < end && isBlankChar(s.at(begin)))
        ++begin;
    while (end > begin && isBlankChar(s.at(end - 1)))
        --end;
    return s.mid(begin, end - begin);
}

// Section and key names match without regard to ASCII letter case, as
// SimpleIni's CSimpleIniA compares them.
QString asciiLower(const QString &s)
{
    QString out = s;
    for (QChar &c : out)
        if (c >= QLatin1Char('A') && c <= QLatin1Char('Z'))
            c = QChar(c.unicode() + ('a' - 'A'));
    return out;
}

// The line as it is read: NUL characters are ignored, so a run of NUL bytes
// (what a crash can leave in a file) hides nothing after it.
QString readableText(const QString &text)
{
    QString view = text;
    view.remove(QChar(0));
    return view;
}

// Sorts a line the way SimpleIni's parser does: blanks and tabs before it are
// skipped; ';' or '#' starts a comment; "[name]" is a section (anything after
// the ']' ignored, a '[' without ']' is no line at all); otherwise the text
// before the first '=' is a key, and a line without '=' (or with nothing
// before it) is no entry.
void classify(Line &line, bool decodingFailed)
{
    const QString view = readableText(line.text);
    line.name.clear();
    for (QChar c : view) {
        const char16_t u = c.unicode();
        if ((u < 0x20 && u != u'\t') || u == 0x7F || (decodingFailed && c == QChar::ReplacementCharacter)) {
            line.kind = Line::Damaged;
            return;
        }
    }
    const QString t = trimBlanks(view);
    if (t.isEmpty()) {
        line.kind = Line::Blank;
    } else if (t.front() == QLatin1Char(';') || t.front() == QLatin1Char('#')) {
        line.kind = Line::Comment;
    } else if (t.front() == QLatin1Char('[')) {
        const qsizetype close = t.indexOf(QLatin1Char(']'));
        if (close < 0) {
            line.kind = Line::Other;
        } else {
            line.kind = Line::Section;
            line.name = trimBlanks(t.mid(1, close - 1));
        }
    } else {
        const qsizetype eq = t.indexOf(QLatin1Char('='));
        if (eq <= 0) {
            line.kind = Line::Other;
        } else {
            line.kind = Line::Key;
            line.name = trimBlanks(t.left(eq));
        }
    }
}

// A file without a byte-order mark is UTF-16LE when most of its character
// pairs are a non-zero byte followed by a zero byte, as ASCII text is in
// UTF-16LE. UTF-8 or 8-bit text has no such pairs outside a run of NULs.
bool looksLikeUtf16LE(const QByteArray &bytes)
{
    if (bytes.size() < 2 || bytes.size() % 2 != 0)
        return false;
    qsizetype utf16Pairs = 0, otherPairs = 0;
    for (qsizetype i = 0; i + 1 < bytes.size(); i += 2) {
        const char lo = bytes.at(i), hi = bytes.at(i + 1);
        if (lo != 0 && hi == 0)
            ++utf16Pairs;
        else if (lo != 0 || hi != 0)
            ++otherPairs;
    }
    return utf16Pairs > otherPairs;
}

// Decodes the file's bytes. Files written by other programs may be UTF-8 or
// UTF-16LE, each with or without a byte-order mark, UTF-16BE with a mark, or
// an 8-bit code page; the last is read byte for byte as Latin-1, so every
// byte survives a save unchanged. Sets failed when some bytes are no text in
// an encoding the file declares (its mark) or shows (its NUL pattern).
QString decode(const QByteArray &bytes, Document &doc, bool &failed)
{
    failed = false;
    const auto utf16 = [&](QStringConverter::Encoding e, QByteArray body) {
        if (body.size() % 2 != 0) {
            failed = true; // a byte cut off: a damaged file
            body.chop(1);
        }
        QStringDecoder decoder(e, QStringConverter::Flag::Stateless);
        const QString text = decoder(body);
        failed = failed || decoder.hasError();
        return text;
    };
    if (bytes.startsWith("\xFF\xFE")) {
        doc.encoding = Encoding::Utf16LE;
        doc.bom = true;
        return utf16(QStringConverter::Utf16LE, bytes.mid(2));
    }
    if (bytes.startsWith("\xFE\xFF")) {
        doc.encoding = Encoding::Utf16BE;
        doc.bom = true;
        return utf16(QStringConverter::Utf16BE, bytes.mid(2));
    }
    if (bytes.startsWith("\xEF\xBB\xBF")) {
        doc.encoding = Encoding::Utf8;
        doc.bom = true;
        QStringDecoder decoder(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
        const QString text = decoder(bytes.mid(3));
        failed = decoder.hasError();
        return text;
    }
    doc.bom = false;
    if (looksLikeUtf16LE(bytes)) {
        doc.encoding = Encoding::Utf16LE;
        return utf16(QStringConverter::Utf16LE, bytes);
    }
    QStringDecoder utf8(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
    const QString text = utf8(bytes);
    if (!utf8.hasError()) {
        doc.encoding = Encoding::Utf8;
        return text;
    }
    doc.encoding = Encoding::Latin1;
    return QString::fromLatin1(bytes);
}

QString defaultNewLine()
{
#ifdef Q_OS_WIN
    return QStringLiteral("\r\n");
#else
    return QStringLiteral("\n");
#endif
}

// The line end of added lines: the one most of the file's lines end in, CR LF
// or LF (the first of them on a tie), or the system's when no line ends so.
// A lone CR is no line end of a file's own: it is what garbage or a damaged
// editor leaves, and lines added with it would run together for a reader that
// splits at LF.
QString fileNewLine(const std::vector<Line> &lines)
{
    const QString crLf = QStringLiteral("\r\n"), lf = QStringLiteral("\n");
    qsizetype crLfCount = 0, lfCount = 0;
    QString first;
    for (const Line &line : lines) {
        if (line.eol == crLf)
            ++crLfCount;
        else if (line.eol == lf)
            ++lfCount;
        else
            continue;
        if (first.isEmpty())
            first = line.eol;
    }
    if (crLfCount == lfCount)
        return first.isEmpty() ? defaultNewLine() : first;
    return crLfCount > lfCount ? crLf : lf;
}

// Splits at CR LF, LF or a lone CR (SimpleIni takes each as a line end) and
// keeps each line's own ending.
void splitLines(const QString &text, Document &doc, bool decodingFailed)
{
    doc.lines.clear();
    qsizetype start = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c != QLatin1Char('\r') && c != QLatin1Char('\n'))
            continue;
        Line line;
        line.text = text.mid(start, i - start);
        if (c == QLatin1Char('\r') && i + 1 < text.size() && text.at(i + 1) == QLatin1Char('\n')) {
            line.eol = QStringLiteral("\r\n");
            ++i;
        } else {
            line.eol = QString(c);
        }
        doc.lines.push_back(std::move(line));
        start = i + 1;
    }
    if (start < text.size()) {
        Line line;
        line.text = text.mid(start);
        doc.lines.push_back(std::move(line));
    }
    doc.newLine = fileNewLine(doc.lines);
    doc.damaged = decodingFailed;
    for (Line &line : doc.lines) {
        classify(line, decodingFailed);
        doc.damaged = doc.damaged || line.kind == Line::Damaged;
    }
}

// Reads the file into doc; bytes receives what was on disk, error why a file
// that exists could not be read.
LoadStatus loadDocument(const QString &path, Document &doc, QByteArray *bytesOut = nullptr,
                        QString *error = nullptr)
{
    doc = Document();
    doc.newLine = defaultNewLine();
    QFile file(path);
    if (path.isEmpty() || !file.exists())
        return LoadStatus::Missing;
    const auto unreadable = [&] {
        if (error)
            *error = file.errorString();
        return LoadStatus::Unreadable;
    };
    if (!file.open(QIODevice::ReadOnly))
        return unreadable();
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        return unreadable();
    file.close();
    bool failed = false;
    const QString text = decode(bytes, doc, failed);
    splitLines(text, doc, failed);
    if (bytesOut)
        *bytesOut = bytes;
    return LoadStatus::Loaded;
}

// The entries that count: the first section of a name and, in it, the first
// key of a name. Programs that read the file through the Windows profile
// functions see the same entries, so a hand-edited file means the same to
// them and to us. Later duplicates, entries before the first section and
// damaged lines are kept in the file but never read.
void buildReader(const Document &doc, CSimpleIniA &reader)
{
    reader.Reset();
    reader.SetUnicode(true);
    reader.SetMultiKey(false);
    reader.SetMultiLine(false);

    QString text;
    QSet<QString> sections, keys;
    bool inFirst = false;
    for (const Line &line : doc.lines) {
        if (line.kind == Line::Section) {
            const QString lower = asciiLower(line.name);
            inFirst = !sections.contains(lower);
            if (!inFirst)
                continue;
            sections.insert(lower);
            keys.clear();
        } else if (line.kind == Line::Key) {
            const QString lower = asciiLower(line.name);
            if (!inFirst || keys.contains(lower))
                continue;
            keys.insert(lower);
        } else {
            continue;
        }
        text += readableText(line.text);
        text += QLatin1Char('\n');
    }
    const QByteArray utf8 = text.toUtf8();
    reader.LoadData(utf8.constData(), static_cast<size_t>(utf8.size()));
}

// Index of the first section of that name, or -1.
qsizetype findSection(const Document &doc, const QString &section)
{
    const QString lower = asciiLower(section);
    for (size_t i = 0; i < doc.lines.size(); ++i)
        if (doc.lines[i].kind == Line::Section && asciiLower(doc.lines[i].name) == lower)
            return static_cast<qsizetype>(i);
    return -1;
}

void insertLine(Document &doc, size_t at, const QString &text)
{
    if (at > 0 && doc.lines[at - 1].eol.isEmpty())
        doc.lines[at - 1].eol = doc.newLine;
    Line line;
    line.text = text;
    line.eol = doc.newLine;
    classify(line, false);
    doc.lines.insert(doc.lines.begin() + static_cast<std::ptrdiff_t>(at), std::move(line));
}

// Sets a key: the value of the first key of that name in the first section
// of that name (the one that is read) is replaced on its line;
// a missing key is added after the last entry of that section, a missing
// section at the end of the file.
void setValue(Document &doc, const QString &section, const QString &key, const QString &value)
{
    const qsizetype sec = findSection(doc, section);
    if (sec < 0) {
        if (!doc.lines.empty() && doc.lines.back().kind != Line::Blank)
            insertLine(doc, doc.lines.size(), QString());
        insertLine(doc, doc.lines.size(), QLatin1Char('[') + section + QLatin1Char(']'));
        insertLine(doc, doc.lines.size(), key + QLatin1Char('=') + value);
        return;
    }
    const QString lower = asciiLower(key);
    size_t lastEntry = static_cast<size_t>(sec);
    for (size_t i = static_cast<size_t>(sec) + 1; i < doc.lines.size(); ++i) {
        Line &line = doc.lines[i];
        if (line.kind == Line::Section)
            break;
        if (line.kind == Line::Key && asciiLower(line.name) == lower) {
            // Everything up to the '=' and the blanks after it stays.
            const QString view = readableText(line.text);
            qsizetype cut = view.indexOf(QLatin1Char('=')) + 1;
            while (cut < view.size() && isBlankChar(view.at(cut)))
                ++cut;
            line.text = view.left(cut) + value;
            return;
        }
        if (line.kind == Line::Key || line.kind == Line::Other)
            lastEntry = i;
    }
    insertLine(doc, lastEntry + 1, key + QLatin1Char('=') + value);
}

QByteArray encodeDocument(const Document &doc)
{
    QString text;
    for (const Line &line : doc.lines) {
        if (line.kind == Line::Damaged)
            continue;
        text += line.text;
        text += line.eol;
    }
    switch (doc.encoding) {
    case Encoding::Utf16LE:
        return (doc.bom ? QByteArray("\xFF\xFE", 2) : QByteArray()) +
               QStringEncoder(QStringConverter::Utf16LE)(text);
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
    return (doc.bom ? QByteArray("\xEF\xBB\xBF") : QByteArray()) + text.toUtf8();
}

// A value must stay on its line, and be read back as it was written: a line
// break would end the value and let the rest read as new keys or sections,
// and a control character would make the line unreadable.
QString oneLine(const QString &value)
{
    QString v = value;
    for (QChar &c : v)
        if ((c.unicode() < 0x20 && c != QLatin1Char('\t')) || c.unicode() == 0x7F)
            c = QLatin1Char(' ');
    return v;
}

// Writes bytes to path whole or not at all (SaveFileWhole).
bool saveAtomically(const QString &path, const QByteArray &bytes)
{
    return SaveFileWhole(path, bytes).isEmpty();
}

// The temporary file of a save is the file's name, a dot and six random
// letters; a save killed between writing it and renaming it leaves it
// behind. Names a person would give a copy ("backup", "Backup", "BACKUP":
// after the first letter, one letter case only) are left alone; so is about
// one stray in sixteen, which a later save may not remove either.
bool isStrayTemporaryName(const QString &name, const QString &base)
{
    if (name.size() != base.size() + 7 || !name.startsWith(base + QLatin1Char('.')))
        return false;
    const QString tail = name.right(6);
    bool lower = false, upper = false;
    for (qsizetype i = 0; i < tail.size(); ++i) {
        const QChar c = tail.at(i);
        const bool isUpper = c >= QLatin1Char('A') && c <= QLatin1Char('Z');
        const bool isLower = c >= QLatin1Char('a') && c <= QLatin1Char('z');
        if (!isUpper && !isLower)
            return false;
        if (i > 0) {
            lower = lower || isLower;
            upper = upper || isUpper;
        }
    }
    return lower && upper;
}

void removeStrayTemporaryFiles(const QString &path)
{
    const QFileInfo info(path);
    const QString base = info.fileName();
    QDir dir = info.absoluteDir();
    const QStringList candidates = dir.entryList(QStringList{base + QStringLiteral(".*")},
                                                 QDir::Files | QDir::Hidden | QDir::NoSymLinks);
    for (const QString &name : candidates)
        if (isStrayTemporaryName(name, base))
            dir.remove(name);
}

// Keeps the bytes of a file that could not be read in full beside it:
// "<name>.unreadable", or "<name>.unreadable.2" and so on when an earlier
// copy holds other bytes. Returns the copy's path, or an empty string when no
// copy could be made.
QString keepUnreadableCopy(const QString &path, const QByteArray &bytes)
{
    for (int n = 1; n <= 99; ++n) {
        const QString copy = path + QStringLiteral(".unreadable") +
                             (n == 1 ? QString() : QLatin1Char('.') + QString::number(n));
        QFile existing(copy);
        if (existing.exists()) {
            if (existing.open(QIODevice::ReadOnly) && existing.readAll() == bytes)
                return copy;
            continue;
        }
        return saveAtomically(copy, bytes) ? copy : QString();
    }
    return QString();
}

IniFileNotice &noticeHandler()
{
    static IniFileNotice handler;
    return handler;
}

void tellOperator(const QString &text)
{
    if (noticeHandler())
        noticeHandler()(text);
    else
        qWarning("%s", qPrintable(text)); // a program without an operator: its error output
}

struct PendingWrite
{
    QString section, key, value;
};

} // namespace

struct TIniFile::Impl
{
    Document file;
    CSimpleIniA reader;
    std::vector<PendingWrite> pending;
};

TIniFile::TIniFile(const QString &fileName) : m_impl(std::make_unique<Impl>()), m_fileName(fileName)
{
    // A file that cannot be opened reads as empty; UpdateFile refuses to
    // overwrite it. Of a file that could be read only in part, the readable
    // lines count.
    if (loadDocument(m_fileName, m_impl->file, nullptr, &m_readError) == LoadStatus::Unreadable)
        loadDocument(QString(), m_impl->file);
    buildReader(m_impl->file, m_impl->reader);
}

TIniFile::~TIniFile() = default;

TIniFile::TDamage TIniFile::Damage() const
{
    TDamage d;
    int number = 0;
    for (const Line &line : m_impl->file.lines) {
        ++number;
        const bool unreadable = line.kind == Line::Damaged;
        const bool brokenHeader =
            line.kind == Line::Other && trimBlanks(readableText(line.text)).startsWith(QLatin1Char('['));
        if (!unreadable && !brokenHeader)
            continue;
        d.unreadableLines += unreadable ? 1 : 0;
        d.brokenHeaders += brokenHeader ? 1 : 0;
        if (d.firstLine == 0)
            d.firstLine = number;
    }
    return d;
}

bool TIniFile::SectionExists(const QString &section) const
{
    return m_impl->reader.GetSectionSize(section.toUtf8().constData()) >= 0;
}

bool TIniFile::ValueExists(const QString &section, const QString &key) const
{
    return m_impl->reader.GetValue(section.toUtf8().constData(), key.toUtf8().constData(), nullptr) !=
           nullptr;
}

QString TIniFile::ReadString(const QString &section, const QString &key, const QString &defaultValue) const
{
    const char *raw =
        m_impl->reader.GetValue(section.toUtf8().constData(), key.toUtf8().constData(), nullptr);
    if (!raw)
        return defaultValue;
    QString value = QString::fromUtf8(raw).trimmed();
    // One pair of enclosing quotes is not part of the value: "COM3" and
    // 'COM3' both read as COM3, as files written by hand often quote.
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
    PendingWrite w{section, key, oneLine(value)};
    setValue(m_impl->file, w.section, w.key, w.value);
    buildReader(m_impl->file, m_impl->reader);
    m_impl->pending.push_back(std::move(w));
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
    return !m_impl->pending.empty();
}

void TIniFile::UpdateFile()
{
    if (m_impl->pending.empty())
        return;
    const EIniFileException refused(
        QStringLiteral("Unable to write to %1").arg(QDir::toNativeSeparators(m_fileName)));

    // Start from the file as it is now, so keys edited by hand since this
    // object read it are kept, and apply only this object's writes.
    const QFileInfo info(m_fileName);
    if (info.exists() && (!info.isFile() || !info.isWritable()))
        throw refused; // a read-only file stays as it is
    Document fresh;
    QByteArray before;
    if (loadDocument(m_fileName, fresh, &before) == LoadStatus::Unreadable)
        throw refused; // never replace settings we could not read

    removeStrayTemporaryFiles(m_fileName);

    // What could not be read is not written back, so its bytes are first
    // kept beside the file, where the operator can recover them.
    QString keptAs;
    if (fresh.damaged) {
        keptAs = keepUnreadableCopy(m_fileName, before);
        if (keptAs.isEmpty())
            throw refused;
    }
    for (const PendingWrite &w : m_impl->pending)
        setValue(fresh, w.section, w.key, w.value);
    if (!saveAtomically(m_fileName, encodeDocument(fresh)))
        throw refused;

    // The memory copy now is the file as saved.
    fresh.lines.erase(std::remove_if(fresh.lines.begin(), fresh.lines.end(),
                                     [](const Line &l) { return l.kind == Line::Damaged; }),
                      fresh.lines.end());
    fresh.damaged = false;
    m_impl->file = std::move(fresh);
    buildReader(m_impl->file, m_impl->reader);
    m_impl->pending.clear();

    if (!keptAs.isEmpty())
        tellOperator(
            QStringLiteral("The settings file %1 could not be read in full. Its former contents are "
                           "kept in %2; settings missing from the file can be copied back from there.")
                .arg(QDir::toNativeSeparators(m_fileName), QDir::toNativeSeparators(keptAs)));
}

void RefuseIniValue(const TIniFile &ini, const QString &section, const QString &key, const QString &message)
{
    throw EIniValueError(QStringLiteral("%1\nKey %2 in section [%3] of %4")
                             .arg(message, key, section, QDir::toNativeSeparators(ini.FileName())));
}

void SetIniFileNotice(IniFileNotice notice)
{
    noticeHandler() = std::move(notice);
}

void UseIniFile(const QString &fileName, const std::function<void(TIniFile &)> &proc)
{
    TIniFile ini(fileName); // freed on every way out of this function
    proc(ini);
    ini.UpdateFile();
}
