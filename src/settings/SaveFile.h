#pragma once
// Saving a file whole or not at all.
#include <QByteArray>
#include <QString>

// Writes bytes to path through a temporary file beside it that is renamed
// over it on commit: a crash or a full disk leaves the old file (or none) or
// the new one, never half a file. Unbuffered, and written in a loop: a
// buffered QSaveFile takes a short write (a full disk, a file size limit) for
// success and commits a truncated file; here a short write is retried, and
// the error it then gives cancels the save. Returns an empty string on
// success, otherwise the message for the operator: "Cannot create file
// "<path>". <reason>" or "Cannot write file "<path>". <reason>".
QString SaveFileWhole(const QString &path, const QByteArray &bytes);
