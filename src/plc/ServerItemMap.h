#pragma once
// The item map: the one table the PLC link serves. It owns its records and
// keeps them in map order, sorted by Kind and then by Addr (records with the
// same kind and address keep the order they were added in). Lookups walk the
// map in that order and take the first match.
//
// Records the program does not understand (TServerItem::Unknown) stay in the
// map and go back to the file unchanged, but no lookup ever returns them.
//
// The map belongs to the user-interface thread. Views follow it through its
// signals; whoever changes a record in place announces it with
// UpdateServerItem, which also marks the map for its next save.
//
// Saves of ServerItems.dat: a change from the main window
// (UpdateHoldingRegisterValue) saves the map at once, unless a batch is open
// (TBatch): changes made inside a batch are saved once, when the outermost
// batch ends. Either way the file is written only when the map's bytes differ
// from what was last loaded from it or saved to it, so a value published
// again unchanged writes nothing. A save that fails leaves the map marked, and
// the save after the next change tries again.
//
// The values the program works out anew after every start and every cycle
// (the delivered concentration "CONCM", the alarm word "Alarms" and
// "STABLE") are served from memory: publishing them changes the record and
// its views but saves nothing by itself (they reach the file with the next
// save a PLC write or an Apply makes). A steady state thus writes nothing.
//
// A full disk: SaveIfChanged raises the first failure of a spell (the caller
// tells it) and counts the later ones quietly; the first save that works
// again is told through the save notice with the count of saves that failed.
#include "calc/PlcItems.h"
#include "plc/ServerItem.h"

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class TServerItemMap : public QObject
{
    Q_OBJECT
  public:
    explicit TServerItemMap(QObject *parent = nullptr);
    ~TServerItemMap() override;

    int Count() const { return int(m_items.size()); }
    // The record at a position in map order.
    PServerItem Item(int index) const { return m_items.at(size_t(index)).get(); }
    // The position of a record, or -1.
    int IndexOf(const TServerItem *item) const;

    // Replaces the map by the file's content: size div 64 records, a shorter
    // remainder ignored. A missing file leaves the map empty. A file that
    // exists but cannot be opened raises EFOpenError "Cannot open file "%s".
    // %s" and leaves the map empty.
    void LoadServerItems(const QString &aFileName);
    // Writes the whole map in map order. The file is replaced atomically: a
    // crash leaves the old file or the new one. A failure raises EFCreateError
    // "Cannot create file "%s". %s" with the reason and leaves the file as it
    // was; the map is unchanged.
    void SaveServerItems(const QString &aFileName) const;
    // Saves to ServerItemsFileName() when the map changed since it was last
    // loaded or saved and its bytes differ from that file's; raises as
    // SaveServerItems.
    void SaveIfChanged();

    // A batch of changes saved once: the end of the outermost batch saves the
    // map (SaveIfChanged) when a change was made inside it. Batches nest. A batch whose End was not called
    // (an exception passed) ends when it goes out of scope; a save that fails there is left to the next save.
    class TBatch
    {
      public:
        explicit TBatch(TServerItemMap *map);
        ~TBatch();
        TBatch(const TBatch &) = delete;
        TBatch &operator=(const TBatch &) = delete;
        // Ends the batch; the outermost saves, raising as SaveServerItems.
        void End();

      private:
        QPointer<TServerItemMap> m_map;
        bool m_open = false;
    };
    // Whether a batch is open.
    bool InBatch() const { return m_batchDepth > 0; }

    // The first record in map order with that address and kind, or null.
    PServerItem FindServerItemByAddress(std::uint16_t Address, TItemKind ItemKind) const;

    // Stores a value from the main window into the first matching holding
    // register, in the slot IType selects, then, outside a batch, saves the
    // map when its bytes changed (SaveIfChanged: a failed save raises, the
    // change stays in the map). RegAddr 0 means "find by tag": the tag alone decides, letter case
    // counting. Any other address finds the register at that address first,
    // and failing that the one with the tag. Nothing matches: nothing happens.
    // Stores a value the program publishes into its item, found as the item
    // table says (calc/PlcItems.h), by UpdateHoldingRegisterValue's rules.
    // The values worked out anew at each start and cycle (CONCM, Alarms,
    // STABLE) change the map in memory only.
    void Publish(TPlcItem item, const TVariant &value, TItemType type);
    static bool ServedFromMemory(TPlcItem item);
    // Where the first save that works after failed ones is told, with their count.
    void SetSaveNotice(std::function<void(const QString &text)> notice) { m_saveNotice = std::move(notice); }
    void UpdateHoldingRegisterValue(std::uint16_t RegAddr, const TVariant &RegValue, const QString &RegTag,
                                    TItemType IType);

    // Appends one 16-bit value to a reply image: high byte, then low byte.
    static void UpdateOutgoingString(QByteArray &Outgoing, int value);

    // Tells the views that a record changed in place (its kind and address
    // must stay as they were).
    void UpdateServerItem(const TServerItem *Item);

    // Takes a record into the map at its place in map order; returns that
    // position.
    int Add(PServerItem Item);
    // Removes and frees the record at a position.
    void Remove(int index);
    // Removes and frees every record.
    void Clear();

  signals:
    // The rows changed as a whole (load, add, remove, clear).
    void ItemsReset();
    // One record changed in place.
    void ItemChanged(int index);

  private:
    TServerItem *FindRegister(std::uint16_t RegAddr, const QString &RegTag) const;
    void SaveSucceeded() const;
    QByteArray Encode() const;
    void MarkChanged();
    void EndBatch();

    std::vector<std::unique_ptr<TServerItem>> m_items;
    // Changed since the last load or save; what that load or save held, and
    // the file's name.
    bool m_changed = false;
    mutable std::optional<QByteArray> m_savedBytes;
    mutable QString m_savedFile;
    int m_batchDepth = 0;
    // A spell of failed saves: whether one is on, and how many failed.
    mutable bool m_saveFailing = false;
    mutable qint64 m_failedSaves = 0;
    std::function<void(const QString &)> m_saveNotice;
    bool m_batchChanged = false; // a change was made since the outermost batch began
};

// The map order of two records: by kind, then by address (unsigned); 0 when
// they sort together, negative when a comes first.
int CompareServerItems(const TServerItem &a, const TServerItem &b);
