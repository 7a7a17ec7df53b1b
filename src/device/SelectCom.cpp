#include "SelectCom.h"

#include "modbus/SerialPortList.h"

#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

TfrmComSelect::TfrmComSelect(const QString &configuredPort, QWidget *parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Setup"));
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(QStringLiteral("RS-485 serial port"), this));
    PortsComboBox = new QComboBox(this);
    layout->addWidget(PortsComboBox);
    layout->addWidget(new QLabel(QStringLiteral("Model:"), this));
    ModelComboBox = new QComboBox(this);
    layout->addWidget(ModelComboBox);
    layout->addWidget(new QLabel(QStringLiteral("Address IDs:"), this));
    NumberComboBox = new QComboBox(this);
    layout->addWidget(NumberComboBox);
    OkBtn = new QPushButton(QStringLiteral("OK"), this);
    OkBtn->setDefault(true);
    AbortBtn = new QPushButton(QStringLiteral("Cancel"), this);
    layout->addWidget(OkBtn);
    layout->addWidget(AbortBtn);
    connect(OkBtn, &QPushButton::clicked, this, &QDialog::accept);
    connect(AbortBtn, &QPushButton::clicked, this, &QDialog::reject);
    FormCreate(configuredPort);
}

void TfrmComSelect::FormCreate(const QString &configuredPort)
{
    PortsComboBox->addItems(modbus::AvailableSerialPorts(configuredPort));
    PortsComboBox->setCurrentIndex(PortsComboBox->count() > 0 ? 0 : -1);
    ModelComboBox->addItems({QStringLiteral("T400"), QStringLiteral("T400L"), QStringLiteral("T400X")});
    ModelComboBox->setCurrentIndex(0);
    NumberComboBox->addItems({QStringLiteral("10,11,20"), QStringLiteral("110,111,120")});
    NumberComboBox->setCurrentIndex(0);
}
