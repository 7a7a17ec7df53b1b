/*
 * Feeds the bytes to a QSaveFile piece by piece and commits only once the whole array has been
 * accepted; empty input skips the loop and commits an empty file.
 */
#include "settings/SaveFile.h"

#include <QSaveFile>

QString SaveFileWhole(const QString &path, const QByteArray &bytes)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        return QStringLiteral("Cannot create file \"%1\". %2").arg(path, file.errorString());
    for (qint64 done = 0; done < bytes.size();) {
        const qint64 n = file.write(bytes.constData() + done, bytes.size() - done);
        if (n <= 0) {
            // Copied before cancelWriting, so the message keeps the write's own error.
            const QString reason = file.errorString();
            file.cancelWriting();
            return QStringLiteral("Cannot write file \"%1\". %2").arg(path, reason);
        }
        done += n;
    }
    if (!file.commit())
        return QStringLiteral("Cannot write file \"%1\". %2").arg(path, file.errorString());
    return {};
}
