#pragma once
// The setup dialog: serial port, model and address set of the device link.
#include <QDialog>

class QComboBox;
class QPushButton;

class TfrmComSelect : public QDialog
{
    Q_OBJECT
  public:
    explicit TfrmComSelect(const QString &configuredPort, QWidget *parent = nullptr);

    QComboBox *PortsComboBox, *ModelComboBox, *NumberComboBox;
    QPushButton *OkBtn, *AbortBtn;

  private:
    void FormCreate(const QString &configuredPort);
};
