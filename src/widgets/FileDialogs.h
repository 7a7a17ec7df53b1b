#pragma once
// The file dialogs of the program go through this one interface, as the
// message boxes do: the program uses Qt's dialog, a test installs its own
// that answers at once, so no test blocks on a modal dialog.
#include <QString>
#include <optional>

class QWidget;

class IFileDialogs
{
  public:
    virtual ~IFileDialogs() = default;
    // Asks for the name of a file to save; nothing when cancelled.
    virtual std::optional<QString> SaveFileName(QWidget *parent, const QString &title,
                                                const QString &suggested, const QString &filter) = 0;
};

// The dialogs in use. Never null: Qt's unless replaced.
IFileDialogs &FileDialogs();
// Replaces the dialogs (tests); nullptr puts Qt's back. Not owned.
void SetFileDialogs(IFileDialogs *dialogs);
