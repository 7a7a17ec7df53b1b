// libFuzzer harness for loading ServerItems.dat: any content must load
// without a crash or a hang, give size div 64 records, keep the records it
// does not understand byte for byte, and save to a fixed point (what a save
// writes loads and saves again to the same bytes).
#include "plc/ServerItemMap.h"
#include "settings/FilesFolder.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <cstdint>
#include <cstdlib>

namespace {

QByteArray ReadAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void Check(bool ok)
{
    if (!ok)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static QTemporaryDir dir(QDir("/dev/shm").exists() ? "/dev/shm/torvan-fuzz-XXXXXX" : QString());
    static const bool folderSet = (SetProgramFolder(dir.path()), true);
    (void)folderSet;
    const QString path = ServerItemsFileName();
    const QByteArray input(reinterpret_cast<const char *>(data), qsizetype(size));
    {
        QFile f(path);
        Check(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        Check(f.write(input) == input.size());
    }

    TServerItemMap map;
    map.LoadServerItems(path);
    Check(map.Count() == input.size() / kServerItemSize);
    for (int i = 0; i < map.Count(); ++i) {
        const TServerItem &item = *map.Item(i);
        if (item.Unknown)
            Check(input.contains(EncodeServerItem(item)));
        else
            Check(map.FindServerItemByAddress(item.Addr, item.Kind) != nullptr);
    }
    map.UpdateHoldingRegisterValue(31, TVariant::Word(3), QStringLiteral("Alarms"), itValue);
    map.UpdateHoldingRegisterValue(0, TVariant::Double(1.5), QStringLiteral("CONC"), itMaxVal);
    map.SaveServerItems(path);
    const QByteArray saved = ReadAll(path);
    Check(saved.size() == map.Count() * kServerItemSize);

    TServerItemMap again;
    again.LoadServerItems(path);
    again.SaveServerItems(path);
    Check(ReadAll(path) == saved);
    return 0;
}
