#pragma once
// The simulator's --link: a symbolic link at a path the operator names,
// pointing at the end of the pseudo-terminal line that the program opens.
#include <QString>

namespace torvansim {

// Puts a symbolic link to target at linkPath. An existing symbolic link there
// is replaced atomically; any other existing file is left alone and reported.
bool placeSymlink(const QString &target, const QString &linkPath, QString *error);

// Removes linkPath if it is a symbolic link that still points to target.
void removeSymlinkIfPointsTo(const QString &target, const QString &linkPath);

} // namespace torvansim
