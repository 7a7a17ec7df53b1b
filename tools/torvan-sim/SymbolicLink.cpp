#include "SymbolicLink.h"

#include <QByteArray>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace torvansim {

bool placeSymlink(const QString &target, const QString &linkPath, QString *error)
{
    const QByteArray link = QFile::encodeName(linkPath);
    struct stat st
    {
    };
    if (::lstat(link.constData(), &st) == 0 && !S_ISLNK(st.st_mode)) {
        *error = QStringLiteral("%1 exists and is not a symbolic link; not replacing it").arg(linkPath);
        return false;
    }
    // Create the link under a temporary name beside it, then rename it over the
    // old one: whoever opens the path sees the old link or the new, never none.
    const QByteArray temporary = link + ".torvan-sim." + QByteArray::number(qint64(::getpid()));
    ::unlink(temporary.constData());
    if (::symlink(QFile::encodeName(target).constData(), temporary.constData()) != 0) {
        *error = QStringLiteral("Could not create a symbolic link at %1: %2")
                     .arg(linkPath, QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    if (::rename(temporary.constData(), link.constData()) != 0) {
        *error = QStringLiteral("Could not create a symbolic link at %1: %2")
                     .arg(linkPath, QString::fromLocal8Bit(std::strerror(errno)));
        ::unlink(temporary.constData());
        return false;
    }
    return true;
}

void removeSymlinkIfPointsTo(const QString &target, const QString &linkPath)
{
    const QFileInfo info(linkPath);
    if (info.isSymLink() && info.symLinkTarget() == QFileInfo(target).absoluteFilePath())
        ::unlink(QFile::encodeName(linkPath).constData());
}

} // namespace torvansim
