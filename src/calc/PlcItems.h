#pragma once
// The items of the PLC's item map that the program itself knows: the values
// it publishes (the wanted concentration, the reservoir temperature, the
// reservoir and dilution flows with their set-points and maxima, the alarm
// word, whether the output is stable, the output concentration's expanded
// uncertainty and the concentration delivered by the measured values) and
// the ones whose PLC writes run Apply. One table names each item's
// tag, how the item map finds it and where the standard map puts it. All are
// holding registers. The tags, and so ServerItems.dat and what a PLC sees,
// are the ones the program has always used.
#include <QString>
#include <array>
#include <cstdint>
#include <optional>

enum class TPlcItem : std::uint8_t {
    Conc,
    Rt,
    Rf,
    Df,
    Alarms,
    Stable,
    ConcU, // expanded uncertainty of CONC, from the set-points (k = 2; on the Torvan basis plus its bias)
    ConcM, // delivered concentration from the measured values; NaN without current readings
};

struct TPlcItemInfo
{
    TPlcItem item;
    const char *tag;           // letter case counts
    bool isFloat;              // an IEEE single over two registers in the standard map
    bool appliesOnWrite;       // a PLC write of it runs Apply
    std::uint16_t findAddress; // 0: found by its tag alone; else this register first, then the tag
    std::uint16_t mapAddress;  // its register in the standard map
};

// "STABLE" is 1 while the stability signal says "Stable", else 0. It is
// found by its tag alone, so a map that already uses register 32 for
// something else never gets it overwritten; the standard map puts it after
// the alarm word.
inline constexpr std::array<TPlcItemInfo, 8> kPlcItems{{
    {TPlcItem::Conc, "CONC", true, true, 0, 1},
    {TPlcItem::Rt, "RT", true, true, 0, 3},
    {TPlcItem::Rf, "RF", true, true, 0, 5},
    {TPlcItem::Df, "DF", true, true, 0, 7},
    {TPlcItem::Alarms, "Alarms", false, false, 31, 31},
    {TPlcItem::Stable, "STABLE", false, false, 0, 32},
    {TPlcItem::ConcU, "CONCU", true, false, 0, 9},
    {TPlcItem::ConcM, "CONCM", true, false, 0, 11},
}};

// The table is in the enumeration's order.
static_assert([] {
    for (std::size_t i = 0; i < kPlcItems.size(); ++i)
        if (static_cast<std::size_t>(kPlcItems[i].item) != i)
            return false;
    return true;
}());

inline constexpr const TPlcItemInfo &PlcItemInfo(TPlcItem item)
{
    return kPlcItems[static_cast<std::size_t>(item)];
}

inline QString PlcItemTag(TPlcItem item)
{
    return QString::fromLatin1(PlcItemInfo(item).tag);
}

// The item whose PLC write runs Apply with this tag ("CONC", "RT", "RF" or
// "DF", letter case counting), or none.
inline std::optional<TPlcItem> ApplyItemOfTag(const QString &tag)
{
    for (const TPlcItemInfo &info : kPlcItems)
        if (info.appliesOnWrite && tag == QLatin1String(info.tag))
            return info.item;
    return std::nullopt;
}
