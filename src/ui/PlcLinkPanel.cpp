/*
 * Joins the PLC link to its settings window in both directions. A settings change in the link
 * refills the window, while band edits and the "Tools" items in the window become calls on the
 * link. The link is held by reference and has to outlive this object; the window is held by a
 * guarded pointer that turns null when the window is destroyed, so code that works on the window
 * tests it first.
 */
#include "PlcLinkPanel.h"

#include "ModbusConnectionEditor.h"

#include "plc/PlcLink.h"
#include "widgets/MessageBoxes.h"
#include "widgets/NumericEdit.h"

#include <QAction>

TPlcLinkPanel::TPlcLinkPanel(TPlcLink &link, TfrmModbusConnection &window, QObject *parent)
    : QObject(parent), m_link(link), m_window(&window)
{
    window.SetTransactionLog(link.TransactionLog());
    connect(&link, &TPlcLink::SettingsChanged, this, &TPlcLinkPanel::ShowSettings);
    // The fields are looked up once, here, so a page attached later would have its bands left
    // unconnected.
    const TItemMapPageControls &page = window.ItemMapPageControls();
    for (TNumericEdit *field : {page.edtTempBand, page.edtRFlowBand, page.edtDFlowBand})
        if (field)
            connect(field, &QLineEdit::textChanged, this, [this] {
                // The bands in force go in as the fallback, so a half-typed field leaves its own
                // band alone.
                if (m_window)
                    m_link.SetBands(m_window->Bands(m_link.Settings().Bands));
            });
    connect(window.ServerOptionsItem, &QAction::triggered, this, [this] { ServerOptionsItemClick(); });
    connect(window.DiscardTransactionsItem, &QAction::triggered, this,
            [this] { DiscardTransactionsItemClick(); });
    connect(window.ToolsLogTransactionsToFileItem, &QAction::triggered, this,
            [this] { ToolsLogTransactionsToFileItemClick(); });
    ShowSettings();
}

TPlcLinkPanel::~TPlcLinkPanel()
{
    // The window can outlive this object, so it is made to let go of the link's log.
    if (m_window)
        m_window->SetTransactionLog(nullptr);
}

void TPlcLinkPanel::ShowSettings()
{
    if (!m_window)
        return;
    m_window->ShowSettings(m_link.Settings());
    // The fields round the bands as they show them; those are the ones in force.
    m_link.SetBands(m_window->Bands(m_link.Settings().Bands));
}

void TPlcLinkPanel::ShowModbusSettings()
{
    // A window that is gone answers like a Cancel: no settings come back.
    m_link.ShowModbusSettings([this](const TPlcLinkSettings &settings) -> std::optional<TPlcLinkSettings> {
        if (!m_window)
            return std::nullopt;
        return m_window->EditSettings(settings, QStringLiteral("Modbus Connection Options"));
    });
}

void TPlcLinkPanel::ServerOptionsItemClick()
{
    const std::optional<QString> text = MessageBoxes().Input(
        m_window, QStringLiteral("Modbus Server Options"),
        QStringLiteral("Enter the address of a local server (acceptable values are 1 through 247):"),
        QString::number(m_link.Settings().Address));
    if (!text)
        return;
    try {
        // The text is passed on as typed; a refusal arrives as an exception and is shown below.
        m_link.SetServerAddress(*text);
    } catch (const std::exception &e) {
        MessageBoxes().Error(m_window, ExceptionText(e));
    }
}

void TPlcLinkPanel::DiscardTransactionsItemClick()
{
    m_link.DiscardTransactionsItemClick();
}

void TPlcLinkPanel::ToolsLogTransactionsToFileItemClick()
{
    try {
        m_link.ToggleFileLogging();
    } catch (const std::exception &e) {
        // The check mark shows the state in effect even when it could not be saved.
        ShowHandlerError(m_window, ExceptionText(e));
    }
}
