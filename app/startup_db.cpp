// Start-up's database steps: the client library, the database folder and password from
// settings.ini, the connection, and the list of controllers.
#include "app/errors.h"
#include "app/registry.h"
#include "app/settings_ini.h"
#include "app/startup_settings.h"
#include "app/tform1.h"
#include "db/database_setup.h"
#include "db/database.h"
#include "link/hex.h"

#include <QComboBox>
#include <QLineEdit>
#include <QSignalBlocker>
#include <cstdio>

bool TForm1::connectDatabase(const QString &ini, const Registry &reg)
{
    // 8. Client library: beside the program, under the Firebird root, or the system's.
    const QString clientLibrary = StartupClientLibrary(m_exeFolder, reg, systemClientLibraryName);
    if (clientLibrary.isEmpty()) {
        ShowError(this, NoClientLibraryText());
        return false;
    }

    // 9-10. Database folder (the default is written back) and password (never written back,
    // logged or shown).
    const StartupDatabaseSettings settings = ReadStartupDatabaseSettings(m_exeFolder, ini);
    if (settings.folderDefaulted)
        WriteSetting(ini, QStringLiteral("main"), QStringLiteral("DB_path"), settings.folder);
    DBAdvEdit1 = settings.folder;

    // 11. Connect. DB_path stays as it is when this fails: a server down for a minute, a
    // wrong password or a database held by another program must not switch the site to
    // another database at the next start. The box says what was tried and what the engine said.
    try {
        pFIBDatabase12 = ConnectDatabase(clientLibrary, DBAdvEdit1, settings.password);
    } catch (const std::exception &e) {
        ShowError(this, NoDatabaseText(), ConnectionFailureDetail(DBAdvEdit1, e)); // also to stderr
        return false;
    }
    return true;
}

// 12. Controllers; the first statement, so it starts the shared transaction.
void TForm1::listControllers()
{
    const QSignalBlocker blocker(edit1);
    for (const ControllerRow &row : ListControllers(*pFIBDatabase12)) {
        edit1->addItem(row.id);
        ComboBox4.append(row.ip);
    }

    // 13. First controller, with the rule of ShowControllerIp.
    if (edit1->count() > 0) {
        edit1->setCurrentIndex(0);
        const QString ip = ComboBox4.value(0);
        if (!ip.isEmpty())
            Edit4->setText(HexIpToDotted(ip));
        else if (edit1->currentText().size() == 12)
            Edit4->setText(ControllerIpFromMac(edit1->currentText()));
    }
}
