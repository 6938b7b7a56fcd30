// The window's start-up and close. The sequence itself is the site's (site/site_startup.cpp),
// shared with --collect; here its findings fill the window, and its stops become boxes.
#include "app/message_boxes.h"
#include "app/tform1.h"
#include "db/database.h"
#include "db/statement.h"
#include "link/hex.h"

#include <QComboBox>
#include <QLineEdit>
#include <QSignalBlocker>
#include <QTimer>

void TForm1::applyStartup(SiteStartupResult &found)
{
    if (found.interfacesListed) {
        ui->ComboBox1->clear();
        for (const InterfaceRow &row : found.interfaces.rows) {
            m_comboBox2.append(row.device);
            m_comboBox3.append(row.address);
            ui->ComboBox1->addItem(row.display);
        }
        ui->ComboBox1->setCurrentIndex(found.chosenInterface);
        m_selectedAdapterIndex = ui->ComboBox1->currentIndex();
    }
    if (!found.siteDatabase.folder().isEmpty())
        DBAdvEdit1 = found.siteDatabase.folder();
    if (found.database)
        pFIBDatabase12 = std::move(found.database);
    if (!found.controllersListed)
        return;

    // The controllers; choosing the first one here does not run the MAC field's change
    // handler: the IP field is set by the rule of ShowControllerIp directly.
    const QSignalBlocker blocker(ui->edit1);
    for (const ControllerRow &row : found.controllers) {
        ui->edit1->addItem(row.id);
        m_comboBox4.append(row.ip);
    }
    if (ui->edit1->count() > 0) {
        ui->edit1->setCurrentIndex(0);
        ShowControllerIp();
    }
}

// Start-up sequence: interface list, settings.ini, client library, database, controllers.
// A stop shows its box and leaves; any other error ends the sequence at its step, goes to
// the generic error report, and the window opens with what was set up.
void TForm1::FormCreate()
{
    m_startupRunning = true;
    RunHandler(this, [this] {
        m_startup.captureDeviceSource = captureDeviceSource;
        m_startup.registry = registry;
        m_startup.systemClientLibraryName = systemClientLibraryName;
        SiteStartupResult found = m_startup.run();
        applyStartup(found);
        if (found.stop) {
            if (found.stop->detail.isEmpty())
                ShowError(this, found.stop->text);
            else
                ShowError(this, found.stop->text, found.stop->detail); // also to stderr
            m_startupStopped = true;
            return;
        }
        if (found.error)
            std::rethrow_exception(found.error);
    });
    m_startupRunning = false;
    // A busy port is told after start-up's own boxes, once the window's loop runs.
    if (!m_listenerBox.isEmpty())
        QTimer::singleShot(0, this, [this] { showListenerBox(); });
}

// Stores the chosen interface in settings.ini.
void TForm1::FormClose()
{
    const int chosen = ui->ComboBox1->currentIndex();
    m_startup.storeInterface(chosen >= 0 ? m_comboBox2.value(chosen) : QString());
}
