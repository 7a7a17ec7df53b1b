#include "FileDialogs.h"

#include <QFileDialog>

namespace {

class QtFileDialogs final : public IFileDialogs
{
  public:
    std::optional<QString> SaveFileName(QWidget *parent, const QString &title, const QString &suggested,
                                        const QString &filter) override
    {
        const QString name = QFileDialog::getSaveFileName(parent, title, suggested, filter);
        if (name.isEmpty())
            return std::nullopt;
        return name;
    }
};

QtFileDialogs qtDialogs;
IFileDialogs *current = nullptr;

} // namespace

IFileDialogs &FileDialogs()
{
    return current ? *current : qtDialogs;
}

void SetFileDialogs(IFileDialogs *dialogs)
{
    current = dialogs;
}
