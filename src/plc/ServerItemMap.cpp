#include "plc/ServerItemMap.h"

#include "settings/FilesFolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <algorithm>

namespace {

QString CannotCreate(const QString &fileName, const QString &reason)
{
    return QStringLiteral("Cannot create file \"%1\". %2").arg(QDir::toNativeSeparators(fileName), reason);
}

TVariant &Slot(TServerItem &item, TItemType type)
{
    switch (type) {
    case itMinVal:
        return item.MinValue;
    case itMaxVal:
        return item.MaxValue;
    case itValue:
        break;
    }
    return item.Value;
}

} // namespace

int CompareServerItems(const TServerItem &a, const TServerItem &b)
{
    if (a.Kind != b.Kind)
        return a.Kind < b.Kind ? -1 : 1;
    if (a.Addr != b.Addr)
        return a.Addr < b.Addr ? -1 : 1;
    return 0;
}

TServerItemMap::TServerItemMap(QObject *parent) : QObject(parent) {}

TServerItemMap::~TServerItemMap() = default;

int TServerItemMap::IndexOf(const TServerItem *item) const
{
    for (size_t i = 0; i < m_items.size(); ++i)
        if (m_items[i].get() == item)
            return int(i);
    return -1;
}

void TServerItemMap::LoadServerItems(const QString &aFileName)
{
    Clear();
    m_savedBytes.reset();
    if (!QFileInfo::exists(aFileName)) {
        // An empty map is what the missing file holds.
        m_savedBytes = QByteArray();
        m_savedFile = aFileName;
        m_changed = false;
        return;
    }
    QFile file(aFileName);
    if (!file.open(QIODevice::ReadOnly))
        throw EFOpenError(QStringLiteral("Cannot open file \"%1\". %2")
                              .arg(QDir::toNativeSeparators(aFileName), file.errorString()));
    // The whole file is read at once and decoded from memory: no content can
    // make this loop longer than size div 64 steps.
    const QByteArray bytes = file.readAll();
    file.close();
    const qsizetype n = bytes.size() / kServerItemSize;
    std::vector<std::unique_ptr<TServerItem>> items;
    items.reserve(size_t(n));
    for (qsizetype i = 0; i < n; ++i)
        items.push_back(std::make_unique<TServerItem>(
            DecodeServerItem(QByteArrayView(bytes.constData() + i * kServerItemSize, kServerItemSize))));
    // Stable, so duplicates keep the file's order and the first of them in
    // the file stays the one every lookup finds.
    std::stable_sort(items.begin(), items.end(),
                     [](const auto &a, const auto &b) { return CompareServerItems(*a, *b) < 0; });
    m_items = std::move(items);
    m_savedBytes = Encode();
    m_savedFile = aFileName;
    m_changed = false;
    emit ItemsReset();
}

QByteArray TServerItemMap::Encode() const
{
    QByteArray bytes;
    bytes.reserve(qsizetype(m_items.size()) * kServerItemSize);
    for (const auto &item : m_items)
        bytes.append(EncodeServerItem(*item));
    return bytes;
}

void TServerItemMap::SaveServerItems(const QString &aFileName) const
{
    const QByteArray bytes = Encode();

    // Unbuffered and written in a loop: a buffered QSaveFile takes a short
    // write (a full disk) for success and commits a cut file. The new content
    // replaces the old file only on commit, so a crash or a failed write
    // leaves the old file whole.
    QSaveFile file(aFileName);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        throw EFCreateError(CannotCreate(aFileName, file.errorString()));
    for (qint64 done = 0; done < bytes.size();) {
        const qint64 n = file.write(bytes.constData() + done, bytes.size() - done);
        if (n <= 0) {
            const QString reason = file.errorString();
            file.cancelWriting();
            throw EFCreateError(CannotCreate(aFileName, reason));
        }
        done += n;
    }
    if (!file.commit())
        throw EFCreateError(CannotCreate(aFileName, file.errorString()));
    m_savedBytes = bytes;
    m_savedFile = aFileName;
    SaveSucceeded();
}

void TServerItemMap::SaveSucceeded() const
{
    if (!std::exchange(m_saveFailing, false))
        return;
    const qint64 failed = std::exchange(m_failedSaves, 0);
    if (m_saveNotice)
        m_saveNotice(QStringLiteral("The item map is saved to \"%1\" again; %2 save(s) failed meanwhile.")
                         .arg(QDir::toNativeSeparators(m_savedFile))
                         .arg(failed));
}

void TServerItemMap::SaveIfChanged()
{
    if (!m_changed)
        return;
    const QString fileName = ServerItemsFileName();
    if (m_savedFile != fileName || m_savedBytes != Encode()) {
        try {
            SaveServerItems(fileName);
        } catch (const EStreamError &) {
            // The first failure of a spell goes to the caller, which tells
            // it; the later ones (a full disk fails every save) are counted
            // and told with the save that works again.
            ++m_failedSaves;
            if (!std::exchange(m_saveFailing, true))
                throw;
            return;
        }
    }
    m_changed = false;
}

void TServerItemMap::MarkChanged()
{
    m_changed = true;
    if (m_batchDepth > 0)
        m_batchChanged = true;
}

TServerItemMap::TBatch::TBatch(TServerItemMap *map) : m_map(map), m_open(map != nullptr)
{
    if (!m_map)
        return;
    if (m_map->m_batchDepth++ == 0)
        m_map->m_batchChanged = false;
}

TServerItemMap::TBatch::~TBatch()
{
    try {
        End();
    } catch (const std::exception &) {
        // The map stays marked as changed: the next save writes it.
    }
}

void TServerItemMap::TBatch::End()
{
    if (!m_open)
        return;
    m_open = false;
    if (m_map)
        m_map->EndBatch();
}

// A batch without changes saves nothing, even when an earlier save failed:
// a PLC that only reads must not retry (and report) a failing save with
// every request. The next change does.
void TServerItemMap::EndBatch()
{
    if (m_batchDepth > 0 && --m_batchDepth == 0 && m_batchChanged)
        SaveIfChanged();
}

PServerItem TServerItemMap::FindServerItemByAddress(std::uint16_t Address, TItemKind ItemKind) const
{
    for (const auto &item : m_items)
        if (!item->Unknown && item->Addr == Address && item->Kind == ItemKind)
            return item.get();
    return nullptr;
}

bool TServerItemMap::ServedFromMemory(TPlcItem item)
{
    return item == TPlcItem::ConcM || item == TPlcItem::Alarms || item == TPlcItem::Stable;
}

void TServerItemMap::Publish(TPlcItem item, const TVariant &value, TItemType type)
{
    const TPlcItemInfo &info = PlcItemInfo(item);
    if (!ServedFromMemory(item)) {
        UpdateHoldingRegisterValue(info.findAddress, value, PlcItemTag(item), type);
        return;
    }
    TServerItem *found = FindRegister(info.findAddress, PlcItemTag(item));
    if (!found)
        return;
    Slot(*found, type) = value;
    // The views show it; the map is not marked for a save.
    const int index = IndexOf(found);
    if (index >= 0)
        emit ItemChanged(index);
}

TServerItem *TServerItemMap::FindRegister(std::uint16_t RegAddr, const QString &RegTag) const
{
    const auto isRegister = [](const TServerItem &item) {
        return !item.Unknown && item.Kind == ikHoldingRegister;
    };
    // Address 0 is how the main window says "find by tag"; matching it as an
    // address would send every tagged value into one register at address 0.
    if (RegAddr != 0) {
        for (const auto &item : m_items)
            if (isRegister(*item) && item->Addr == RegAddr)
                return item.get();
    }
    for (const auto &item : m_items)
        if (isRegister(*item) && item->TagName == RegTag)
            return item.get();
    return nullptr;
}

void TServerItemMap::UpdateHoldingRegisterValue(std::uint16_t RegAddr, const TVariant &RegValue,
                                                const QString &RegTag, TItemType IType)
{
    TServerItem *found = FindRegister(RegAddr, RegTag);
    if (!found)
        return;
    Slot(*found, IType) = RegValue;
    // The views show the change even when the save below fails.
    UpdateServerItem(found);
    if (!InBatch())
        SaveIfChanged();
}

void TServerItemMap::UpdateOutgoingString(QByteArray &Outgoing, int value)
{
    Outgoing.append(char((value >> 8) & 0xFF));
    Outgoing.append(char(value & 0xFF));
}

void TServerItemMap::UpdateServerItem(const TServerItem *Item)
{
    MarkChanged();
    const int index = IndexOf(Item);
    if (index >= 0)
        emit ItemChanged(index);
}

int TServerItemMap::Add(PServerItem Item)
{
    std::unique_ptr<TServerItem> owned(Item);
    const auto pos =
        std::upper_bound(m_items.begin(), m_items.end(), Item,
                         [](const TServerItem *a, const auto &b) { return CompareServerItems(*a, *b) < 0; });
    const int index = int(pos - m_items.begin());
    m_items.insert(pos, std::move(owned));
    MarkChanged();
    emit ItemsReset();
    return index;
}

void TServerItemMap::Remove(int index)
{
    m_items.erase(m_items.begin() + index);
    MarkChanged();
    emit ItemsReset();
}

void TServerItemMap::Clear()
{
    if (m_items.empty())
        return;
    m_items.clear();
    MarkChanged();
    emit ItemsReset();
}
