// The item map without a window: ServerItems.dat written byte by byte,
// loading, atomic saving (a save killed half-way included), lookups and the
// values the main window publishes.
#include "plc/ServerItem.h"
#include "plc/ServerItemMap.h"

#include "common/QtPrinters.h"
#include "common/SaveCounter.h"
#include "settings/FilesFolder.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

namespace {

// One record as the file holds it, written out field by field.
QByteArray Record(const char *tag, quint16 addr, quint8 kind, quint16 valueCode, quint32 value,
                  bool writeable = true, bool floatFormat = false)
{
    // Bytes not set below stay zero, among them the rest of the tag field and the six bytes
    // between each type code and its data.
    QByteArray r(64, '\0');
    const QByteArray t(tag);
    r[0] = char(t.size());
    // Replaces as many bytes as it inserts, so the record stays 64 bytes long. The tag must not
    // exceed ten characters, or it would run into Addr at offset 11.
    r.replace(1, t.size(), t);
    r[11] = char(addr & 0xFF);
    r[12] = char(addr >> 8);
    r[13] = char(kind);
    // Fills the low four data bytes, low byte first: 400 = 0x190 becomes 90 01 00 00. A double
    // needs eight bytes, so with code 5 this helper can express 0 but not an ordinary number such
    // as 25.
    const auto slot = [&r](int at, quint16 code, quint32 v) {
        r[at] = char(code & 0xFF);
        r[at + 1] = char(code >> 8);
        for (int i = 0; i < 4; ++i)
            r[at + 8 + i] = char((v >> (8 * i)) & 0xFF);
    };
    slot(14, valueCode, value);
    slot(30, 17, 0);
    slot(46, 18, 65535);
    r[62] = writeable ? 1 : 0;
    r[63] = floatFormat ? 1 : 0;
    return r;
}

// Returns nothing because the ASSERT macros need a void function. A failed one leaves this helper,
// not the test that called it.
void WriteFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(f.write(bytes), bytes.size());
}

// A file that cannot be opened gives the same empty result as an empty file, so a test that must
// tell the two apart also asks whether the file exists.
QByteArray ReadFile(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}

// Gives one text per item as tag@address/kind, "C3@3/0" for coil C3 at address 3, so that the
// order of a whole map can be compared in one step.
QStringList Rows(const TServerItemMap &map)
{
    QStringList rows;
    for (int i = 0; i < map.Count(); ++i)
        rows << QStringLiteral("%1@%2/%3")
                    .arg(map.Item(i)->TagName)
                    .arg(map.Item(i)->Addr)
                    .arg(map.Item(i)->Kind);
    return rows;
}

// Gives each test an empty folder of its own. The program folder is state shared by the whole
// process, and ServerItemsFileName() follows it, so a test can move the file, or make saving fail,
// by setting another folder.
class ServerItemMapTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        SetProgramFolder(dir.path());
    }
    // Takes back the shared setting, so that no later test works with a folder that is deleted
    // along with this fixture.
    void TearDown() override { SetProgramFolder(QString()); }

    QTemporaryDir dir;
    TServerItemMap map;
};

TEST_F(ServerItemMapTest, MissingFileLoadsAnEmptyMap)
{
    // The item put in first shows that loading replaces the content of the map: a missing file
    // leaves 0 items, not the old one.
    map.Add(NewServerItem("X", 1, ikCoil, {}, {}, {}, true, false));
    map.LoadServerItems(ServerItemsFileName());
    EXPECT_EQ(map.Count(), 0);
}

TEST_F(ServerItemMapTest, AFileOf130BytesHoldsTwoRecords)
{
    // 2 * 64 = 128, so the last two bytes are the start of a third record that is not complete.
    // They are passed over without an error.
    WriteFile(ServerItemsFileName(),
              Record("RT", 2, 2, 18, 400) + Record("Alarms", 31, 2, 18, 5) + "\x01\x02");
    map.LoadServerItems(ServerItemsFileName());
    ASSERT_EQ(map.Count(), 2);
    EXPECT_EQ(map.Item(0)->TagName, "RT");
    EXPECT_EQ(map.Item(0)->Value, TVariant::Word(400));
    EXPECT_EQ(map.Item(1)->TagName, "Alarms");
    EXPECT_EQ(map.Item(1)->MaxValue, TVariant::Word(65535));
}

TEST_F(ServerItemMapTest, LoadsInMapOrderAndLookupsTakeTheFirstDuplicate)
{
    // Written out of order, with a duplicate (5, holding register).
    WriteFile(ServerItemsFileName(), Record("IR1", 1, 3, 3, 0) + Record("HR5a", 5, 2, 3, 1) +
                                         Record("C9", 9, 0, 16, 1) + Record("HR0", 0, 2, 3, 0) +
                                         Record("HR5b", 5, 2, 3, 2) + Record("DI2", 2, 1, 16, 0) +
                                         Record("HRbig", 40000, 2, 3, 0) + Record("C3", 3, 0, 16, 0));
    map.LoadServerItems(ServerItemsFileName());
    // The order is by kind first and by address within a kind. HRbig shows that addresses compare
    // as unsigned: as a signed 16-bit number 40000 would be -25536 and come before HR0. The two
    // items at address 5 keep the order they had in the file.
    EXPECT_EQ(Rows(map), QStringList({"C3@3/0", "C9@9/0", "DI2@2/1", "HR0@0/2", "HR5a@5/2", "HR5b@5/2",
                                      "HRbig@40000/2", "IR1@1/3"}));
    EXPECT_EQ(map.FindServerItemByAddress(5, ikHoldingRegister)->TagName, "HR5a");
    EXPECT_EQ(map.FindServerItemByAddress(40000, ikHoldingRegister)->TagName, "HRbig");
    EXPECT_EQ(map.FindServerItemByAddress(9, ikCoil)->TagName, "C9");
    // Address 9 is taken, but by a coil; an address finds an item only together with its kind.
    EXPECT_EQ(map.FindServerItemByAddress(9, ikDiscreteInput), nullptr);

    // Saving and reloading gives the same rows in the same order.
    map.SaveServerItems(ServerItemsFileName());
    EXPECT_EQ(ReadFile(ServerItemsFileName()).size(), 8 * 64);
    TServerItemMap again;
    again.LoadServerItems(ServerItemsFileName());
    ASSERT_EQ(again.Count(), map.Count());
    // Compares whole items, so a value, limit or flag lost on the way through the file shows up as
    // well as a wrong order.
    for (int i = 0; i < map.Count(); ++i)
        EXPECT_EQ(*again.Item(i), *map.Item(i)) << i;
}

TEST_F(ServerItemMapTest, EmptyMapSavesAnEmptyFile)
{
    WriteFile(ServerItemsFileName(), Record("RT", 2, 2, 18, 400));
    map.LoadServerItems(ServerItemsFileName());
    map.Clear();
    map.SaveServerItems(ServerItemsFileName());
    // Checked apart from the size, because ReadFile() would give an empty result for a missing
    // file too.
    EXPECT_TRUE(QFile::exists(ServerItemsFileName()));
    EXPECT_EQ(ReadFile(ServerItemsFileName()).size(), 0);
    map.LoadServerItems(ServerItemsFileName());
    EXPECT_EQ(map.Count(), 0);
}

TEST_F(ServerItemMapTest, RecordsNotUnderstoodAreKeptButNeverMatched)
{
    QByteArray badKind = Record("RT", 0, 2, 5, 0);
    badKind[13] = 7;
    QByteArray badCode = Record("RT", 31, 2, 8, 0); // code 8 is a text
    QByteArray badTag = Record("CONC", 1, 2, 5, 0);
    // The length byte now says 200 although the field holds ten characters. The letters behind it
    // still spell CONC, which is what the update by tag below would find if it looked.
    badTag[0] = char(200);
    const QByteArray good = Record("RT", 2, 2, 18, 400);
    const QByteArray file = badKind + badCode + good + badTag;
    WriteFile(ServerItemsFileName(), file);
    map.LoadServerItems(ServerItemsFileName());
    ASSERT_EQ(map.Count(), 4);

    // Records that carry these addresses are in the map, but they are not understood and so are
    // not found.
    EXPECT_EQ(map.FindServerItemByAddress(31, ikHoldingRegister), nullptr);
    EXPECT_EQ(map.FindServerItemByAddress(1, ikHoldingRegister), nullptr);
    // Neither of these two updates has an understood record to go to: the ones at address 31 and
    // with the tag CONC are both unknown, so the value is dropped without an error.
    map.UpdateHoldingRegisterValue(31, TVariant::Word(9), "Alarms", itValue);
    map.UpdateHoldingRegisterValue(0, TVariant::Double(1), "CONC", itValue);
    // Three records bear the tag RT, and the unknown ones must be passed over to reach the one at
    // address 2. This update also writes the file that is read back below.
    map.UpdateHoldingRegisterValue(0, TVariant::Double(25), "RT", itValue);
    EXPECT_EQ(map.FindServerItemByAddress(2, ikHoldingRegister)->Value, TVariant::Double(25));

    // Written back byte for byte, in map order (the unknown kind 7 sorts last).
    const QByteArray saved = ReadFile(ServerItemsFileName());
    ASSERT_EQ(saved.size(), 4 * 64);
    // In map order the records are CONC at address 1, RT at 2, the one at 31 and then kind 7. The
    // slot from 64 to 127 is not compared because it holds the record whose value was changed to
    // 25.
    EXPECT_EQ(saved.mid(0, 64), badTag);
    EXPECT_EQ(saved.mid(128, 64), badCode);
    EXPECT_EQ(saved.mid(192, 64), badKind);
}

TEST_F(ServerItemMapTest, FileThatCannotBeOpenedRaisesAndLeavesTheMapEmpty)
{
    map.Add(NewServerItem("X", 1, ikCoil, {}, {}, {}, true, false));
    const QString path = dir.filePath("folder.dat");
    // A folder under the file's name exists but cannot be opened as a file. This separates the
    // error case from a missing file, which counts as an empty map.
    ASSERT_TRUE(QDir(dir.path()).mkdir("folder.dat"));
    try {
        map.LoadServerItems(path);
        FAIL() << "no error";
    } catch (const EFOpenError &e) {
        EXPECT_TRUE(e.message().startsWith(QStringLiteral("Cannot open file \"%1\". ").arg(path)))
            << e.message().toStdString();
        // Something has to follow the fixed text: the message must carry a reason, whose wording
        // depends on the system and is not compared.
        EXPECT_GT(e.message().size(), QStringLiteral("Cannot open file \"%1\". ").arg(path).size());
    }
    // The item added at the start is gone as well, so after a failed load the caller does not go
    // on with old content.
    EXPECT_EQ(map.Count(), 0);
}

TEST_F(ServerItemMapTest, FailedSaveRaisesWithTheReasonAndTheMapKeepsTheChange)
{
    map.Add(NewServerItem("CONC", 1, ikHoldingRegister, TVariant::Double(1), TVariant::Double(0),
                          TVariant::Double(100), true, true));
    const QString missing = dir.filePath("gone");
    SetProgramFolder(missing); // the folder does not exist
    try {
        // The value goes into the map before the save is tried, so the exception reports a change
        // that is in memory and not on disk.
        map.UpdateHoldingRegisterValue(0, TVariant::Double(12.5), "CONC", itValue);
        FAIL() << "no error";
    } catch (const EFCreateError &e) {
        const QString head = QStringLiteral("Cannot create file \"%1\". ").arg(missing + "/ServerItems.dat");
        EXPECT_TRUE(e.message().startsWith(head)) << e.message().toStdString();
        EXPECT_GT(e.message().size(), head.size()) << "no reason given";
    }
    EXPECT_EQ(map.Item(0)->Value, TVariant::Double(12.5));
    // A failed save must not create the missing folder.
    EXPECT_FALSE(QFile::exists(missing));
}

// --- How often ServerItems.dat is saved -------------------------------------

// Counted from outside the program: a value published again unchanged writes
// nothing, a batch writes once at the end of the outermost one, a batch that
// changed the map and changed it back writes nothing, and a save that failed
// is made with the next change, even one that changes no byte itself.
TEST_F(ServerItemMapTest, SavesOnlyChangedBytesAndOncePerBatch)
{
    WriteFile(ServerItemsFileName(), Record("CONC", 1, 2, 5, 0, true, true) + Record("RT", 2, 2, 18, 25) +
                                         Record("Alarms", 31, 2, 18, 0));
    map.LoadServerItems(ServerItemsFileName());
    // Address 0 makes the map look for the tag, so this reaches CONC and RT wherever they sit.
    const auto publish = [this](const char *tag, double v) {
        map.UpdateHoldingRegisterValue(0, TVariant::Double(v), tag, itValue);
    };
    const auto alarm = [this](quint16 word) {
        map.UpdateHoldingRegisterValue(31, TVariant::Word(word), "Alarms", itValue);
    };
    struct Case
    {
        const char *what;
        std::function<void()> act;
        long saves;
    };
    // The cases share one map and run in this order, and some need what an earlier one left. The
    // second publishes the 113 of the first, and the batch that puts back its change counts on RT
    // being 30 from the nested batches. Moving a case can change the number of saves it makes.
    const Case cases[] = {
        {"a new alarm word", [&] { alarm(113); }, 1},
        {"the same word again", [&] { alarm(113); }, 0},
        {"five values in a batch",
         [&] {
             // While a batch is open the updates change the map alone; the save comes when the
             // outermost batch ends. Five values therefore make one save, and the file gets the
             // last of them, 5.
             TServerItemMap::TBatch batch(&map);
             for (double v : {1.0, 2.0, 3.0, 4.0, 5.0})
                 publish("CONC", v);
             batch.End();
         },
         1},
        {"nested batches",
         [&] {
             TServerItemMap::TBatch outer(&map);
             {
                 TServerItemMap::TBatch inner(&map);
                 publish("RT", 30);
                 // Ending the inner batch writes nothing because the outer one is still open.
                 inner.End();
             }
             publish("CONC", 6);
             outer.End();
         },
         1},
        {"a batch that puts back what it changed",
         [&] {
             // Has no End(): the batch ends when it goes out of scope. RT goes from 30 to 31 and
             // back, the bytes match the last save, and nothing is written.
             TServerItemMap::TBatch batch(&map);
             publish("RT", 31);
             publish("RT", 30);
         },
         0},
        {"a batch left by an exception still saves",
         [&] {
             try {
                 TServerItemMap::TBatch batch(&map);
                 publish("RT", 32);
                 // Leaves the block without End(). Unwinding destroys the batch, and that has to
                 // save the value published before the exception.
                 throw ETorvanError("Apply failed");
             } catch (const ETorvanError &) {
             }
         },
         1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // A new counter for each case, so that the expected numbers stand for one case and do not
        // add up.
        bench::SaveCounter saves(ServerItemsFileName());
        c.act();
        EXPECT_EQ(saves.Saves(), c.saves);
    }
    // Loads the file into a second map to show that the saves left out above lost nothing: disk
    // and memory agree.
    TServerItemMap saved;
    saved.LoadServerItems(ServerItemsFileName());
    ASSERT_EQ(saved.Count(), 3);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(*saved.Item(i), *map.Item(i));

    // A save that fails leaves the change to the next save.
    SetProgramFolder(dir.filePath("gone")); // the folder does not exist
    // The map holds 7 from here on although the file does not.
    EXPECT_THROW(alarm(7), EFCreateError);
    SetProgramFolder(dir.path());
    bench::SaveCounter saves(ServerItemsFileName());
    // Publishes the 7 the map already has. Going by the value alone nothing would be written, but
    // the failed save is still owed and is made now.
    alarm(7);
    EXPECT_EQ(saves.Saves(), 1);
    saved.LoadServerItems(ServerItemsFileName());
    EXPECT_EQ(saved.FindServerItemByAddress(31, ikHoldingRegister)->Value, TVariant::Word(7));
}

// The values worked out anew at every start and cycle (CONCM, the alarm word,
// STABLE) change the map in memory only: published every cycle they write
// nothing, and the next save a set value makes (CONC) carries them along.
TEST_F(ServerItemMapTest, MeasuredValuesAreServedFromMemoryAndSetValuesSaved)
{
    WriteFile(ServerItemsFileName(), Record("CONC", 1, 2, 5, 0, true, true) + Record("CONCM", 11, 2, 5, 0) +
                                         Record("Alarms", 31, 2, 18, 0) + Record("STABLE", 40, 2, 18, 0));
    map.LoadServerItems(ServerItemsFileName());
    bench::SaveCounter saves(ServerItemsFileName());
    // CONCM moves from 30.01 to 30.5, a new value in each cycle, while the alarm word and STABLE
    // change between odd and even cycles. Without the distinction between measured and set values
    // there would be a save in every cycle.
    for (int cycle = 1; cycle <= 50; ++cycle) {
        map.Publish(TPlcItem::ConcM, TVariant::Double(30 + cycle * 0.01), itValue);
        map.Publish(TPlcItem::Alarms, TVariant::Word(quint16(cycle % 2 ? 16 : 0)), itValue);
        map.Publish(TPlcItem::Stable, TVariant::Word(quint16(cycle % 2)), itValue);
    }
    EXPECT_EQ(saves.Saves(), 0);
    // Lookups are answered from memory, so the value of cycle 50 is there although the file still
    // holds 0.
    EXPECT_EQ(map.FindServerItemByAddress(11, ikHoldingRegister)->Value, TVariant::Double(30.5));
    // Cycle 50 is even, so the last alarm word published is 0.
    EXPECT_EQ(map.FindServerItemByAddress(31, ikHoldingRegister)->Value, TVariant::Word(0));

    // CONC is a set value and is saved at once. The save writes the whole map, which is how the
    // 30.5 of CONCM reaches the disk.
    map.Publish(TPlcItem::Conc, TVariant::Double(25), itValue);
    EXPECT_EQ(saves.Saves(), 1);
    TServerItemMap saved;
    saved.LoadServerItems(ServerItemsFileName());
    EXPECT_EQ(saved.FindServerItemByAddress(1, ikHoldingRegister)->Value, TVariant::Double(25));
    EXPECT_EQ(saved.FindServerItemByAddress(11, ikHoldingRegister)->Value, TVariant::Double(30.5));
}

// A disk that refuses every save: the first failure is raised (its caller
// tells it), the later ones are counted quietly, and the first save that
// works again is told once through the save notice with that count.
TEST_F(ServerItemMapTest, AFailingSaveIsRaisedOnceAndItsRecoveryToldWithTheCount)
{
    WriteFile(ServerItemsFileName(), Record("CONC", 1, 2, 5, 0, true, true));
    map.LoadServerItems(ServerItemsFileName());
    QStringList notices;
    map.SetSaveNotice([&](const QString &text) { notices << text; });
    const auto publish = [this](double v) { map.Publish(TPlcItem::Conc, TVariant::Double(v), itValue); };

    SetProgramFolder(dir.filePath("gone")); // the folder does not exist
    // The first failure reaches the caller as an exception; the three that follow are added to the
    // count and make no sound.
    EXPECT_THROW(publish(1), EFCreateError);
    for (double v : {2.0, 3.0, 4.0})
        EXPECT_NO_THROW(publish(v));
    EXPECT_TRUE(notices.isEmpty());

    SetProgramFolder(dir.path());
    publish(5);
    // The notice counts the raised failure too: 1 + 3 = 4.
    ASSERT_EQ(notices.size(), 1);
    EXPECT_EQ(notices[0], QStringLiteral("The item map is saved to \"%1\" again; 4 save(s) failed meanwhile.")
                              .arg(QDir::toNativeSeparators(ServerItemsFileName())));
    // The count was told with the save before, so an ordinary save after it gives no notice.
    publish(6);
    EXPECT_EQ(notices.size(), 1);
    // A new spell raises again.
    SetProgramFolder(dir.filePath("gone"));
    // The save that worked ended the first spell, and with it the silence, so this failure is
    // raised like the first one.
    EXPECT_THROW(publish(7), EFCreateError);
    SetProgramFolder(dir.path());
}

// --- Publishing values from the main window --------------------------------

struct Entry
{
    const char *tag;
    quint16 addr;
    TItemKind kind;
};

// One map and one update: the entries are the items in the map, regAddr and regTag what the update
// is called with.
struct UpdateCase
{
    const char *what;
    std::vector<Entry> entries;
    quint16 regAddr;
    const char *regTag;
    int expected; // index into entries of the one that receives the value, -1 none
};

// The rules behind the cases: an address other than 0 is tried first and wins whatever the tag of
// the item there. If no holding register sits at it, or the address is 0, the first holding
// register with exactly that tag is taken. Items of other kinds do not count in either step.
TEST_F(ServerItemMapTest, UpdateHoldingRegisterValueMatchingRules)
{
    const UpdateCase cases[] = {
        {"address 0 finds by tag, not the register at address 0",
         {{"CONC", 0, ikHoldingRegister}, {"RT", 2, ikHoldingRegister}},
         0,
         "RT",
         1},
        {"by tag when nothing sits at address 0",
         {{"CONC", 1, ikHoldingRegister}, {"RT", 2, ikHoldingRegister}},
         0,
         "RT",
         1},
        {"the register at address 0 by its own tag",
         {{"CONC", 0, ikHoldingRegister}, {"RT", 2, ikHoldingRegister}},
         0,
         "CONC",
         0},
        {"letter case counts", {{"RT", 2, ikHoldingRegister}}, 0, "rt", -1},
        {"no register with the tag", {{"RF", 0, ikHoldingRegister}}, 0, "DF", -1},
        {"a coil with the tag is passed over", {{"RT", 2, ikCoil}, {"RT", 3, ikHoldingRegister}}, 0, "RT", 1},
        {"an input register with the tag is passed over", {{"RT", 3, ikInputRegister}}, 0, "RT", -1},
        {"alarm word at address 31 whatever its name", {{"Word", 31, ikHoldingRegister}}, 31, "Alarms", 0},
        {"address 31 before the tag",
         {{"Alarms", 5, ikHoldingRegister}, {"Word", 31, ikHoldingRegister}},
         31,
         "Alarms",
         1},
        {"the tag when nothing sits at address 31",
         {{"Alarms", 5, ikHoldingRegister}, {"C", 31, ikCoil}},
         31,
         "Alarms",
         0},
    };
    for (const auto &c : cases) {
        TServerItemMap m;
        // Keeps the pointers in the order of the entries, so an item can be checked by its index
        // in the case however the map sorts it. The items are given to the map, and the test does
        // not dispose of them.
        std::vector<PServerItem> items;
        for (const auto &e : c.entries) {
            items.push_back(NewServerItem(e.tag, e.addr, e.kind, TVariant::Byte(0), TVariant::Byte(0),
                                          TVariant::Word(65535), true, false));
            m.Add(items.back());
        }
        // Without this the file of the case before would still be there, and its existence would
        // say nothing about this update.
        QFile::remove(ServerItemsFileName());
        m.UpdateHoldingRegisterValue(c.regAddr, TVariant::Double(25.0), c.regTag, itValue);
        // Looks at every entry, not just the expected one, so a value that also lands in a second
        // item fails. With -1 no index matches, and all must still hold Byte 0.
        for (size_t i = 0; i < items.size(); ++i)
            EXPECT_EQ(items[i]->Value, int(i) == c.expected ? TVariant::Double(25.0) : TVariant::Byte(0))
                << c.what << ", entry " << i;
        // A match saves the map at once; no match writes nothing.
        EXPECT_EQ(QFile::exists(ServerItemsFileName()), c.expected >= 0) << c.what;
    }
}

TEST_F(ServerItemMapTest, UpdateWritesTheSlotWithItsTypeCodeAndSaves)
{
    PServerItem conc = NewServerItem("CONC", 4, ikHoldingRegister, TVariant::Double(0), TVariant::Double(0),
                                     TVariant::Double(100), true, true);
    map.Add(conc);
    // Counts the change signals: three updates that find the item have to give three, whichever of
    // its three values they set.
    QSignalSpy changed(&map, &TServerItemMap::ItemChanged);
    map.UpdateHoldingRegisterValue(0, TVariant::Double(61.25), "CONC", itMaxVal);
    // MinValue held a double before. The new value brings its own type code, so the slot holds a
    // Word afterwards and not 3.0.
    map.UpdateHoldingRegisterValue(0, TVariant::Word(3), "CONC", itMinVal);
    map.UpdateHoldingRegisterValue(0, TVariant::Double(7.5), "CONC", itValue);
    EXPECT_EQ(changed.count(), 3);
    EXPECT_EQ(conc->MaxValue, TVariant::Double(61.25));
    EXPECT_EQ(conc->MinValue, TVariant::Word(3));
    EXPECT_EQ(conc->Value, TVariant::Double(7.5));
    TServerItemMap again;
    again.LoadServerItems(ServerItemsFileName());
    ASSERT_EQ(again.Count(), 1);
    // The file was last written by the third update and must contain the first two changes as
    // well.
    EXPECT_EQ(*again.Item(0), *conc);
}

TEST(ServerItemMapOutgoing, AppendsHighByteThenLowByte)
{
    // Starts with a byte in the string to show that the call appends and leaves what is there. The
    // order is high byte first, the opposite of Addr in the item file: 0x1234 gives 12 34.
    QByteArray out("\x01", 1);
    TServerItemMap::UpdateOutgoingString(out, 0x1234);
    TServerItemMap::UpdateOutgoingString(out, 65535);
    TServerItemMap::UpdateOutgoingString(out, 0);
    EXPECT_EQ(out.toHex(' '), "01 12 34 ff ff 00 00");
}

// --- Whatever the file holds, loading neither crashes nor hangs ------------

TEST(ServerItemMapFuzz, ArbitraryFilesLoadAndSaveToAFixedPoint)
{
    // Every save syncs its file to disk; a folder in memory keeps the
    // thousands of saves quick where one is available.
    QTemporaryDir dir(QDir("/dev/shm").exists() ? "/dev/shm/torvan-items-XXXXXX" : QString());
    ASSERT_TRUE(dir.isValid());
    SetProgramFolder(dir.path());
    // A fixed seed repeats the same files in each run, so the round number in a failure is enough
    // to find its input again.
    QRandomGenerator rng(20261215);
    const QByteArray valid = Record("RT", 2, 2, 18, 400) + Record("CONC", 0, 2, 5, 0, true, true);
    const quint16 codes[] = {0, 3, 5, 8, 16, 17, 18, 0x2003};
    for (int round = 0; round < 2000; ++round) {
        QByteArray bytes;
        if (round % 2) {
            // Gives 0 to 699 bytes, which takes in empty files and files that end in the middle of
            // a record.
            bytes.resize(rng.bounded(0, 700));
            for (auto &b : bytes)
                b = char(rng.bounded(256));
        } else {
            // A valid file with a few fields replaced, so known and unknown
            // records mix.
            bytes = valid + valid;
            for (int k = 0; k < 6; ++k) {
                const int at = rng.bounded(bytes.size());
                bytes[at] = char(rng.bounded(256));
            }
            // Picks the type code of one value in one of the four records: record 2 and value 1
            // give 128 + 14 + 16 = 158. Six random bytes in 256 would seldom hit a code, so one is
            // set on purpose.
            const int slot = 64 * rng.bounded(4) + 14 + 16 * rng.bounded(3);
            const quint16 code = codes[rng.bounded(8)];
            bytes[slot] = char(code & 0xFF);
            bytes[slot + 1] = char(code >> 8);
        }
        WriteFile(ServerItemsFileName(), bytes);
        TServerItemMap first;
        first.LoadServerItems(ServerItemsFileName());
        // One item for each complete record, understood or not: 699 bytes give 10, and the 59 left
        // over are ignored.
        ASSERT_EQ(first.Count(), bytes.size() / 64) << round;
        for (int i = 0; i < first.Count(); ++i) {
            const TServerItem &item = *first.Item(i);
            if (item.Unknown) {
                // An unknown record must encode to the bytes it was read from. Its place in the
                // file is not known after sorting, so the bytes are looked for anywhere in it.
                EXPECT_TRUE(bytes.contains(EncodeServerItem(item))) << round;
            }
            // The result does not matter here; the search has to come back for any address and
            // kind the file produced.
            first.FindServerItemByAddress(item.Addr, item.Kind);
            EXPECT_EQ(ServerItemRowTexts(item).size(), 8); // any value can be shown
        }
        first.UpdateHoldingRegisterValue(31, TVariant::Word(1), "Alarms", itValue);
        first.SaveServerItems(ServerItemsFileName());
        const QByteArray saved = ReadFile(ServerItemsFileName());
        TServerItemMap second;
        second.LoadServerItems(ServerItemsFileName());
        second.SaveServerItems(ServerItemsFileName());
        // The first save may differ from the input, since meaningless bytes in understood records
        // are not kept, but from then on loading and saving must change nothing. Bytes are
        // compared instead of items because a double read from random bytes may be a NaN, which is
        // not equal to itself.
        ASSERT_EQ(ReadFile(ServerItemsFileName()), saved) << round;
    }
    // This test has no fixture to take the folder setting back, so it does so itself.
    SetProgramFolder(QString());
}

// --- A save killed half-way --------------------------------------------------

std::vector<PServerItem> MapContent(int n)
{
    // Each item carries the size of its own map as its value, so a loaded file tells which map it
    // came from, and items of two saves mixed together would show. The addresses rise with the
    // index, which keeps map order and index the same.
    std::vector<PServerItem> items;
    for (int i = 0; i < n; ++i)
        items.push_back(NewServerItem(QStringLiteral("I%1").arg(i), quint16(i), ikHoldingRegister,
                                      TVariant::Integer(n), TVariant::Byte(0), TVariant::Word(65535), true,
                                      false));
    return items;
}

// Run only as a child of the test below: saves two different maps in turn,
// forever, and says "saved" after each.
TEST(ServerItemMapChild, DISABLED_SaveForever)
{
    const QString path = qEnvironmentVariable("TORVAN_SAVE_LOOP_FILE");
    // The name keeps this test out of ordinary runs. Someone who runs all disabled tests has not
    // set the variable and must not be caught in the endless loop.
    if (path.isEmpty())
        GTEST_SKIP();
    TServerItemMap small, large;
    for (auto *item : MapContent(2))
        small.Add(item);
    for (auto *item : MapContent(300))
        large.Add(item);
    // Even passes save the map of 2 items and odd ones that of 300, so each save replaces a file
    // of a different size.
    for (int i = 0;; ++i) {
        (i % 2 ? large : small).SaveServerItems(path);
        fputs("saved\n", stdout);
        // Output to a pipe is held back in a buffer; without the flush the parent would wait for
        // lines that were printed long ago.
        fflush(stdout);
    }
}

TEST_F(ServerItemMapTest, KillDuringSaveLeavesTheOldMapOrTheNew)
{
    const QString path = ServerItemsFileName();
    QRandomGenerator rng(4242);
    for (int round = 0; round < 8; ++round) {
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("TORVAN_SAVE_LOOP_FILE", path);
        // Lets the child start on a machine without a display.
        env.insert("QT_QPA_PLATFORM", "offscreen");
        child.setProcessEnvironment(env);
        // Starts this same test program again, limited to the one test that saves in a loop.
        child.start(
            QCoreApplication::applicationFilePath(),
            {"--gtest_also_run_disabled_tests", "--gtest_filter=ServerItemMapChild.DISABLED_SaveForever"});
        ASSERT_TRUE(child.waitForStarted(60000));
        // Between 1 and 39 saves, a new number each round, so that the kill does not fall at the
        // same point each time.
        const int saves = rng.bounded(1, 40);
        QByteArray out;
        // Waits with the event loop running, which QProcess needs to collect the output. It also
        // stops when the child has ended, so a crash shows at once in the next check and not after
        // two minutes.
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                out += child.readAllStandardOutput();
                return out.count("saved\n") >= saves || child.state() == QProcess::NotRunning;
            },
            120000));
        ASSERT_EQ(child.state(), QProcess::Running) << out.constData();
        child.kill(); // SIGKILL, somewhere in a later save
        ASSERT_TRUE(child.waitForFinished(60000));

        const QByteArray bytes = ReadFile(path);
        // 128 bytes for the small map or 19200 for the large one. A size in between would be a
        // save that was half done when the child died.
        ASSERT_TRUE(bytes.size() == 2 * 64 || bytes.size() == 300 * 64) << "size " << bytes.size();
        TServerItemMap loaded;
        loaded.LoadServerItems(path);
        const int n = loaded.Count();
        for (int i = 0; i < n; ++i) {
            EXPECT_EQ(loaded.Item(i)->TagName, QStringLiteral("I%1").arg(i));
            // The size alone does not prove a whole file: each value must also belong to the map
            // of that size.
            EXPECT_EQ(loaded.Item(i)->Value, TVariant::Integer(n));
        }
    }
}

} // namespace
