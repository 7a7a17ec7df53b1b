#pragma once
// A file dialog that answers the save dialog at once with a scripted name (or
// a cancel) and keeps the names it was offered. For tests that link the
// widgets layer.
#include "widgets/FileDialogs.h"

#include <QString>
#include <QStringList>
#include <optional>

class ScriptedFileDialogs : public IFileDialogs
{
  public:
    ScriptedFileDialogs() { SetFileDialogs(this); }
    ~ScriptedFileDialogs() override { SetFileDialogs(nullptr); }
    std::optional<QString> SaveFileName(QWidget *, const QString &, const QString &suggested,
                                        const QString &) override
    {
        suggestions << suggested;
        return answer;
    }
    std::optional<QString> answer;
    QStringList suggestions;
};
