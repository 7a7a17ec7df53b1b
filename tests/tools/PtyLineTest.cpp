// The pseudo-terminal line and the simulator's symbolic link to its end.
#include "ptyline/PtyLine.h"
#include "torvan-sim/SymbolicLink.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <chrono>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

using ptyline::PtyLine;
using namespace torvansim;

namespace {

// A plain file descriptor on one end, as a serial program would open it.
class End
{
  public:
    // O_NOCTTY keeps the opened terminal from becoming the controlling terminal of the test
    // process. A failed open leaves m_fd at -1 for ok() to report, because gtest's ASSERT macros
    // cannot be used in a constructor.
    explicit End(const QString &path) : m_fd(::open(QFile::encodeName(path).constData(), O_RDWR | O_NOCTTY))
    {
    }
    // The end of a scope stands for a program hanging up: the reopening test relies on this to
    // close its first client.
    ~End()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    bool ok() const { return m_fd >= 0; }
    void write(const QByteArray &bytes)
    {
        // The whole buffer must go out in one call; a short count is a failure, not a reason to
        // retry. ASSERT leaves only this helper, so the calling test runs on after it.
        ASSERT_EQ(::write(m_fd, bytes.constData(), bytes.size()), bytes.size());
    }
    // Reads until count bytes came or timeoutMs passed.
    QByteArray read(int count, int timeoutMs = 5000)
    {
        QByteArray got;
        // The deadline is fixed once, so bytes that trickle in cannot stretch the wait beyond
        // timeoutMs.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (got.size() < count) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            // Less than a millisecond left is truncated to 0 and ends the loop. A negative value
            // must not get through, since poll would take it as waiting without limit.
            if (left.count() <= 0)
                break;
            pollfd p{m_fd, POLLIN, 0};
            // A timeout (0) and an error (-1) both end the reading with what has come so far.
            if (::poll(&p, 1, int(left.count())) <= 0)
                break;
            char buf[512];
            const ssize_t n = ::read(m_fd, buf, sizeof buf);
            if (n <= 0)
                break;
            // Takes whatever was waiting, so the result can be longer than count: with three bytes
            // queued, read(2) returns three and the caller's comparison fails on the surplus.
            got.append(buf, n);
        }
        return got;
    }

  private:
    int m_fd;
};

} // namespace

TEST(PtyLine, CarriesBytesBothWaysUntouched)
{
    PtyLine line;
    QString error;
    ASSERT_TRUE(line.open(&error)) << error.toStdString();
    ASSERT_TRUE(line.isOpen());
    EXPECT_NE(line.serverPath(), line.clientPath());
    // End sets no terminal modes of its own, so the bytes can pass unchanged only if the line
    // itself puts both terminals in raw mode.
    End server(line.serverPath());
    End client(line.clientPath());
    ASSERT_TRUE(server.ok() && client.ok());

    // Every byte value, including CR, LF, XON/XOFF and ^C that a cooked
    // terminal would translate or swallow.
    QByteArray all;
    // The counter is an int because a char could not reach 256 and the loop would not end.
    for (int b = 0; b < 256; ++b)
        all.append(char(b));
    client.write(all);
    EXPECT_EQ(server.read(all.size()).toHex().toStdString(), all.toHex().toStdString());
    server.write(all);
    EXPECT_EQ(client.read(all.size()).toHex().toStdString(), all.toHex().toStdString());
}

TEST(PtyLine, SurvivesTheMasterClosingAndReopeningItsEnd)
{
    PtyLine line;
    QString error;
    ASSERT_TRUE(line.open(&error)) << error.toStdString();
    End server(line.serverPath());
    {
        End client(line.clientPath());
        // Built from hexadecimal because the bytes include zeros, at which a plain string literal
        // would be cut off.
        client.write(QByteArray::fromHex("0A0300210001"));
        // The six bytes are taken while the client is still open, so none are left to mix with the
        // read after the reopening.
        EXPECT_EQ(server.read(6).size(), 6);
    }
    // The server stays open all the while; the path must still lead to the same line.
    End again(line.clientPath());
    ASSERT_TRUE(again.ok());
    again.write("\x01\x02");
    EXPECT_EQ(server.read(2), QByteArray("\x01\x02"));
    server.write("\x03\x04");
    EXPECT_EQ(again.read(2), QByteArray("\x03\x04"));
}

TEST(PtyLine, CloseEndsTheRelayAndReleasesThePaths)
{
    PtyLine line;
    QString error;
    ASSERT_TRUE(line.open(&error)) << error.toStdString();
    // Kept before close(), after which clientPath() is empty.
    const QString client = line.clientPath();
    line.close();
    EXPECT_FALSE(line.isOpen());
    EXPECT_TRUE(line.clientPath().isEmpty());
    // No End is opened in this test, so nothing but the line itself could keep the terminal alive.
    EXPECT_FALSE(QFileInfo::exists(client))
        << "the pseudo-terminal should be gone once both sides are closed";
}

TEST(PtySymlink, PlacesReplacesAndRefuses)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString link = dir.filePath(QStringLiteral("torvan"));
    QString error;

    // The target does not exist, and need not: a symbolic link only stores the path.
    ASSERT_TRUE(placeSymlink(QStringLiteral("/dev/pts/first"), link, &error)) << error.toStdString();
    EXPECT_EQ(QFileInfo(link).symLinkTarget(), QStringLiteral("/dev/pts/first"));

    // An existing symbolic link (even a dangling one) is replaced.
    ASSERT_TRUE(placeSymlink(QStringLiteral("/dev/pts/second"), link, &error)) << error.toStdString();
    EXPECT_EQ(QFileInfo(link).symLinkTarget(), QStringLiteral("/dev/pts/second"));
    // QDir::System is needed here, as Qt leaves dangling links out of a listing without it and the
    // count would be 0.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System).size(), 1)
        << "no temporary link left behind";

    // A regular file is never clobbered.
    const QString file = dir.filePath(QStringLiteral("config.ini"));
    {
        // The inner scope closes the file, so its text is on disk before placeSymlink meets it.
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("keep me");
    }
    EXPECT_FALSE(placeSymlink(QStringLiteral("/dev/pts/second"), file, &error));
    EXPECT_TRUE(error.contains(QStringLiteral("is not a symbolic link"))) << error.toStdString();
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), QByteArray("keep me"));

    // Nor is a folder.
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("sub")));
    EXPECT_FALSE(
        placeSymlink(QStringLiteral("/dev/pts/second"), dir.filePath(QStringLiteral("sub")), &error));
    EXPECT_TRUE(QFileInfo(dir.filePath(QStringLiteral("sub"))).isDir());

    // A folder that does not exist gives a readable error.
    EXPECT_FALSE(
        placeSymlink(QStringLiteral("/dev/pts/second"), dir.filePath(QStringLiteral("no/such")), &error));
    EXPECT_TRUE(error.contains(QStringLiteral("Could not create a symbolic link"))) << error.toStdString();
}

TEST(PtySymlink, RemovesOnlyALinkThatIsStillOurs)
{
    QTemporaryDir dir;
    const QString link = dir.filePath(QStringLiteral("torvan"));
    QString error;
    ASSERT_TRUE(placeSymlink(QStringLiteral("/dev/pts/other"), link, &error));
    // The link leads to another target than the one given, so it has to stay.
    removeSymlinkIfPointsTo(QStringLiteral("/dev/pts/mine"), link);
    // isSymLink() looks at the link itself. exists() would follow it to the missing target and be
    // false whether or not the link was removed.
    EXPECT_TRUE(QFileInfo(link).isSymLink()) << "another simulator's link stays";
    removeSymlinkIfPointsTo(QStringLiteral("/dev/pts/other"), link);
    EXPECT_FALSE(QFileInfo(link).isSymLink());
}
