// Start-up and close of the real window in temporary program folders, each with its own
// settings.ini, against real embedded databases (and, for the connection, the Firebird
// test server when test.sh started one).
#include "db/database.h"
#include "site/registry_posix.h"
#include "site/settings_ini.h"
#include "site/site_startup.h"
#include "link/u_libpcap.h"
#include "support/file_bytes.h"
#include "support/fb_test_db.h"
#include "support/form_fixture.h"
#include "support/modal_answerer.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QNetworkInterface>
#include <QFileInfo>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QUdpSocket>
#include <dlfcn.h>
#include <arpa/inet.h>
#include <netinet/in.h>

namespace {
const QString kStopInterfaces = QString::fromUtf8("Сетевые интерфейсы не найдены. Приложение будет закрыто.");
const QString kStopSettings = QString::fromUtf8("Файл настроек не найден. Приложение будет закрыто.");
const QString kStopLibrary = QString::fromUtf8("Библиотека libfbclient.so не найдена. Приложение будет закрыто.");
const QString kStopDatabase = QString::fromUtf8("Невозможно соединиться с базой данных. Приложение будет закрыто.");
const QString kStopAnotherCopy = QString::fromUtf8("Программа уже запущена из этой папки (%1). Приложение будет закрыто.");

// "eth0=0.0.0.0,10.1.1.1;eth1=192.168.1.10": devices in order with their IPv4 addresses.
// An address written "v6" is an address of another family.
QList<CaptureDevice> Devices(const QString &spec)
{
    QList<CaptureDevice> list;
    for (const QString &dev : spec.split(';', Qt::SkipEmptyParts)) {
        CaptureDevice d;
        d.name = dev.section('=', 0, 0);
        d.description = "Adapter " + d.name;
        for (const QString &a : dev.section('=', 1).split(',', Qt::SkipEmptyParts)) {
            CaptureAddress address;
            if (a == "v6") {
                address.family = AF_INET6;
            } else {
                address.family = AF_INET;
                in_addr in{};
                inet_pton(AF_INET, a.toLatin1().constData(), &in);
                memcpy(&address.ipv4, &in.s_addr, 4); // network order in memory, read little-endian
            }
            d.addresses.append(address);
        }
        list.append(d);
    }
    return list;
}

QStringList Rows(const QComboBox *box)
{
    QStringList rows;
    for (int i = 0; i < box->count(); ++i)
        rows << box->itemText(i);
    return rows;
}
} // namespace

class TestStartup : public QObject {
    Q_OBJECT

    // A window in a fresh program folder with an injected device list and an empty registry.
    std::unique_ptr<FormFixture> makeForm(const QString &devices)
    {
        auto f = std::make_unique<FormFixture>();
        const QList<CaptureDevice> list = Devices(devices);
        f->form->captureDeviceSource = [list] { return std::optional<QList<CaptureDevice>>(list); };
        f->form->registry = std::make_shared<FixedRegistry>();
        return f;
    }
    QString ini(const FormFixture &f) const { return f.folder() + "settings.ini"; }
    // settings.ini pointing at the shared database.
    QByteArray sharedDbSettings(const QByteArray &more = QByteArray()) const
    {
        return "[main]\nDB_path=" + m_shared->folder().toUtf8() + "\n" + more;
    }

private slots:
    void initTestCase()
    {
        m_shared = std::make_unique<FbTestDb>();
        QVERIFY2(m_shared->isValid(), qPrintable(m_shared->errorString()));
        m_shared->exec("INSERT INTO fb_dvs (id, ip) VALUES ('00112233AB01', NULL)");
        m_shared->exec("INSERT INTO fb_dvs (id, ip) VALUES ('0011223344FF', 'C0A80105')");
    }


    // The first start in a writable folder creates settings.ini with the interface and the
    // default database folder; the password is never written.
    void firstStartWithoutSettings()
    {
        auto f = makeForm("eth0=0.0.0.0;eth1=192.168.1.10");
        FbTestDb db(f->folder() + "DB");
        QVERIFY2(db.isValid(), qPrintable(db.errorString()));
        db.exec("INSERT INTO fb_dvs (id, ip) VALUES ('0011223344FF', 'C0A80105')");
        db.exec("INSERT INTO fb_dvs (id, ip) VALUES ('00112233AB01', NULL)");
        ModalAnswerer answerer;
        f->form->FormCreate();

        QCOMPARE(answerer.texts(), QStringList());
        QVERIFY(!f->form->startupStopped());
        const QByteArray content = ReadAll(ini(*f));
        QCOMPARE(content, "[main]\ninterface=eth1\nDB_path=" + f->folder().toUtf8() + "DB\n");
        QCOMPARE(QFile::permissions(ini(*f)) & (QFileDevice::ReadOther | QFileDevice::ReadGroup), QFileDevice::Permissions());
        QCOMPARE(Rows(f->form->controls().ComboBox1), (QStringList{"[0.0.0.0] Adapter eth0", "[192.168.1.10] Adapter eth1"}));
        QCOMPARE(f->form->ComboBox2(), (QStringList{"eth0", "eth1"}));
        QCOMPARE(f->form->ComboBox3(), (QStringList{"0.0.0.0", "192.168.1.10"}));
        QCOMPARE(f->form->SelectedAdapterIndex(), 1);
        QCOMPARE(f->form->DBAdvEdit1, f->folder() + "DB");

        // Connected, the shared transaction left active, the controllers listed by id.
        QVERIFY(f->form->pFIBDatabase12 && f->form->pFIBDatabase12->isConnected());
        QVERIFY(f->form->pFIBDatabase12->inTransaction());
        QCOMPARE(Rows(f->form->controls().edit1), (QStringList{"0011223344FF", "00112233AB01"}));
        QCOMPARE(f->form->ComboBox4(), (QStringList{"C0A80105", ""}));
        QCOMPARE(f->form->controls().edit1->currentText(), QString("0011223344FF"));
        QCOMPARE(f->form->controls().Edit4->text(), QString("192.168.1.5"));
    }

    void defaultChoice_data()
    {
        QTest::addColumn<QString>("devices");
        QTest::addColumn<int>("chosen");
        QTest::newRow("0.0.0.0 passed over") << "eth0=0.0.0.0;eth1=192.168.1.10" << 1;
        QTest::newRow("single 0.0.0.0") << "eth0=0.0.0.0" << 0;
        QTest::newRow("every row 0.x") << "a=0.1.2.3;b=0.0.0.0" << 0;
        QTest::newRow("first row fine") << "lo=127.0.0.1;eth0=192.168.1.1" << 0;
        QTest::newRow("second address of a device") << "eth0=0.0.0.0,10.0.0.5;eth1=192.168.1.1" << 1;
        QTest::newRow("other families give no row") << "eth0=v6,0.0.0.0,v6;eth1=v6,172.16.0.1" << 1;
        QTest::newRow("no IPv4 at all") << "eth0=v6;any=" << -1;
    }
    // With no saved interface the default choice is taken and written to settings.ini.
    void defaultChoice()
    {
        QFETCH(QString, devices);
        QFETCH(int, chosen);
        auto f = makeForm(devices);
        WriteAll(ini(*f), sharedDbSettings("interface=\n"));
        ModalAnswerer answerer;
        f->form->FormCreate();
        QCOMPARE(answerer.texts(), QStringList());
        QCOMPARE(f->form->controls().ComboBox1->currentIndex(), chosen);
        QCOMPARE(f->form->SelectedAdapterIndex(), chosen);
        QCOMPARE(f->form->ComboBox2().size(), f->form->controls().ComboBox1->count());
        QCOMPARE(f->form->ComboBox3().size(), f->form->controls().ComboBox1->count());
        QCOMPARE(ReadSetting(ini(*f), "main", "interface", "<none>"),
                 chosen >= 0 ? f->form->ComboBox2().at(chosen) : QString(""));
    }

    void savedChoice_data()
    {
        QTest::addColumn<QString>("saved");
        QTest::addColumn<int>("chosen");
        QTest::newRow("last equal row wins") << "eth1" << 2;
        QTest::newRow("single row") << "eth2" << 3;
        QTest::newRow("case-sensitive") << "ETH1" << 1;
        QTest::newRow("absent device") << "wlan9" << 1;
        QTest::newRow("part of a name") << "eth" << 1;
    }
    // A saved interface is looked up among the rows; when none is equal the default stays
    // and settings.ini is left as it was. Closing the window stores the chosen row.
    void savedChoice()
    {
        QFETCH(QString, saved);
        QFETCH(int, chosen);
        auto f = makeForm("eth0=0.0.0.0;eth1=192.168.1.10,192.168.1.11;eth2=10.0.0.1");
        const QByteArray before = "; kept\r\n" + sharedDbSettings("interface=" + saved.toUtf8() + "\r\n");
        WriteAll(ini(*f), before);
        ModalAnswerer answerer;
        f->form->FormCreate();
        QCOMPARE(answerer.texts(), QStringList());
        QCOMPARE(f->form->controls().ComboBox1->currentIndex(), chosen);
        QCOMPARE(f->form->SelectedAdapterIndex(), chosen);
        QCOMPARE(ReadAll(ini(*f)), before);

        f->form->show();
        QVERIFY(f->form->close());
        QCOMPARE(ReadSetting(ini(*f), "main", "interface", "<none>"), f->form->ComboBox2().at(chosen));
        QCOMPARE(ReadSetting(ini(*f), "main", "DB_path", "<none>"), m_shared->folder());
    }

    void closeStoresOperatorsChoice()
    {
        auto f = makeForm("eth0=10.0.0.1;eth1=192.168.1.10");
        WriteAll(ini(*f), sharedDbSettings("interface=eth0\n"));
        // Answers a box the shown window may bring up (port 7714 held by another program).
        ModalAnswerer answerer;
        f->form->FormCreate();
        QCOMPARE(f->form->controls().ComboBox1->currentIndex(), 0);
        QVERIFY(ShowWindow(*f->form));
        QVERIFY(PickFromList(f->form->controls().ComboBox1, 1));
        QCOMPARE(f->form->controls().ComboBox1->currentIndex(), 1);
        QVERIFY(CloseWindow(*f->form));
        QCOMPARE(ReadSetting(ini(*f), "main", "interface", "<none>"), QString("eth1"));
    }

    void enumerationFails()
    {
        auto f = makeForm("");
        f->form->captureDeviceSource = [] { return std::optional<QList<CaptureDevice>>(); };
        ModalAnswerer answerer;
        f->form->FormCreate();
        QVERIFY(f->form->startupStopped());
        QCOMPARE(answerer.texts(), QStringList{kStopInterfaces});
        QCOMPARE(answerer.boxes.first().caption, QString::fromUtf8("Ошибка"));
        QCOMPARE(answerer.boxes.first().icon, QMessageBox::Critical);
        QVERIFY(!QFile::exists(ini(*f)));
        QCOMPARE(f->form->controls().ComboBox1->count(), 0);
    }

    // A first start that stops leaves no settings.ini behind: neither start-up's own lines
    // (the interface, the default DB_path) nor the close's. The next start begins afresh.
    // The stop's details say where the client library was looked for.
    void firstStartStopLeavesNoSettings_data()
    {
        QTest::addColumn<QString>("stop");
        QTest::newRow("no client library") << "library";
        QTest::newRow("failed connection") << "connection";
    }
    void firstStartStopLeavesNoSettings()
    {
        QFETCH(QString, stop);
        auto f = makeForm("eth0=192.168.1.10");
        if (stop == "library")
            f->form->systemClientLibraryName = "libfbclient-absent.so.9";
        ModalAnswerer answerer;
        f->form->FormCreate();
        QVERIFY(f->form->startupStopped());
        QCOMPARE(answerer.texts(), QStringList{stop == "library" ? kStopLibrary : kStopDatabase});
        QCOMPARE(answerer.boxes.first().icon, QMessageBox::Critical);
        if (stop == "library")
            QVERIFY2(answerer.boxes.first().detail.startsWith(QStringLiteral("Где искали: %1libfbclient.so; ").arg(f->folder())),
                     qPrintable(answerer.boxes.first().detail));
        QVERIFY(!f->form->pFIBDatabase12);
        QVERIFY2(!QFile::exists(ini(*f)), ReadAll(ini(*f)).constData());
        f->form->FormClose();
        QVERIFY2(!QFile::exists(ini(*f)), ReadAll(ini(*f)).constData());
    }

    void clientLibraryOrder_data()
    {
        QTest::addColumn<bool>("besideProgram");
        QTest::addColumn<bool>("underRoot");
        QTest::addColumn<QString>("expected"); // "exe", "root" or "system"
        QTest::newRow("beside the program first") << true << true << "exe";
        QTest::newRow("under the Firebird root") << false << true << "root";
        QTest::newRow("the system's") << false << false << "system";
    }
    void clientLibraryOrder()
    {
        QFETCH(bool, besideProgram);
        QFETCH(bool, underRoot);
        QFETCH(QString, expected);
        auto f = makeForm("eth0=192.168.1.10");
        WriteAll(ini(*f), sharedDbSettings());
        const QString system = FbTestDb::clientLibrary();
        const QString root = f->folder() + "firebird/"; // the root text ends with its separator
        QVERIFY(QDir().mkpath(root + "lib"));
        auto reg = std::make_shared<FixedRegistry>();
        reg->setValue(kFirebirdInstancesKey, "DefaultInstance", root);
        f->form->registry = reg;
        // Links to the one system library: two copies in one process would be two engines.
        if (besideProgram)
            QVERIFY(QFile::link(system, f->folder() + "libfbclient.so"));
        if (underRoot)
            QVERIFY(QFile::link(system, root + "lib/libfbclient.so"));
        ModalAnswerer answerer;
        f->form->FormCreate();
        QCOMPARE(answerer.texts(), QStringList());
        QVERIFY(f->form->pFIBDatabase12 && f->form->pFIBDatabase12->isConnected());
        const QString used = f->form->pFIBDatabase12->clientLibraryPath();
        if (expected == "exe")
            QCOMPARE(used, f->folder() + "libfbclient.so");
        else if (expected == "root")
            QCOMPARE(used, root + "lib/libfbclient.so");
        else
            QCOMPARE(used, system);
        QCOMPARE(f->form->controls().edit1->count(), 2);
    }

    // A failed connection, whatever its cause, stops with the box, which names the database
    // tried and quotes the engine; settings.ini keeps every byte, so the site's DB_path is
    // there at the next start.
    void failedConnectionKeepsSettings_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("database folder missing") << "missing";
        QTest::newRow("file that is no database") << "junk";
        QTest::newRow("server down") << "server";
        QTest::newRow("broken client library") << "library";
        QTest::newRow("database held by another program") << "held";
    }
    void failedConnectionKeepsSettings()
    {
        QFETCH(QString, kind);
        auto f = makeForm("eth0=192.168.1.10");
        QString dbFolder = f->folder() + "nowhere";
        if (kind == "junk") {
            dbFolder = f->folder() + "DB";
            QVERIFY(QDir().mkpath(dbFolder));
            WriteAll(dbFolder + "/CBASE.FDB", QByteArray(64 * 1024, 'x'));
        } else if (kind == "server") {
            dbFolder = "127.0.0.1/1:" + f->folder() + "DB"; // nothing listens on port 1
        } else if (kind == "library") {
            dbFolder = m_shared->folder();
            WriteAll(f->folder() + "libfbclient.so", "not a library\n");
        }
        // Embedded, one process at a time opens a database file: isql-fb keeps this one open.
        std::unique_ptr<FbTestDb> heldDb;
        QProcess holder;
        auto releaseHolder = qScopeGuard([&] {
            if (holder.state() != QProcess::NotRunning) {
                holder.closeWriteChannel();
                if (!holder.waitForFinished(10000)) {
                    holder.kill();
                    holder.waitForFinished();
                }
            }
        });
        if (kind == "held") {
            dbFolder = f->folder() + "DB";
            heldDb = std::make_unique<FbTestDb>(dbFolder);
            QVERIFY2(heldDb->isValid(), qPrintable(heldDb->errorString()));
            holder.start(QStringLiteral("isql-fb"), {"-q", "-user", "SYSDBA", "-password", "x", heldDb->path()});
            QVERIFY(holder.waitForStarted());
            holder.write("SELECT 'held' FROM rdb$database;\n");
            QByteArray said;
            QTRY_VERIFY_WITH_TIMEOUT((said += holder.readAllStandardOutput()).contains("held")
                                         || holder.state() == QProcess::NotRunning, 20000);
            QVERIFY2(holder.state() == QProcess::Running, holder.readAllStandardError().constData());
        }
        const QByteArray content = "[main]\r\ninterface=eth0\r\nDB_path=" + dbFolder.toUtf8() + "\r\nDB_pass=x\r\n";
        WriteAll(ini(*f), content);

        ModalAnswerer answerer;
        f->form->FormCreate();
        QVERIFY(f->form->startupStopped());
        QCOMPARE(answerer.texts(), QStringList{kStopDatabase});
        const SeenBox &box = answerer.boxes.first();
        QCOMPARE(box.caption, QString::fromUtf8("Ошибка"));
        QCOMPARE(box.icon, QMessageBox::Critical);
        const QString tried = QString::fromUtf8("База данных: ") + dbFolder + "/CBASE.FDB\n";
        QVERIFY2(box.detail.startsWith(tried), qPrintable(box.detail));
        QVERIFY2(box.detail.size() > tried.size() + 5, qPrintable(box.detail)); // the engine's or the loader's own words
        QVERIFY(!f->form->pFIBDatabase12);
        QCOMPARE(ReadAll(ini(*f)), content);
    }

    // The start-up connection, embedded and through the Firebird server: with the site's
    // password the window fills its controller list; a password the server refuses, or a
    // server that is down at the start, stops with the box naming the database, and
    // settings.ini keeps every byte (DB_path included) for the next start. The embedded
    // engine checks no password.
    void connectionOnEachEngine_data()
    {
        QTest::addColumn<bool>("server");
        QTest::addColumn<QString>("kind"); // right, wrong password; server down
        QTest::addColumn<bool>("stops");
        QTest::newRow("embedded, its password") << false << "right" << false;
        QTest::newRow("embedded, another password") << false << "wrong" << false;
        QTest::newRow("server, its password") << true << "right" << false;
        QTest::newRow("server, wrong password") << true << "wrong" << true;
        QTest::newRow("server down at start") << true << "down" << true;
    }
    void connectionOnEachEngine()
    {
        QFETCH(bool, server);
        QFETCH(QString, kind);
        QFETCH(bool, stops);
        if (server) {
            const QString reason = kind == "down" ? FbTestDb::serverRestartUnavailableReason()
                                                  : FbTestDb::serverUnavailableReason();
            if (!reason.isEmpty())
                QSKIP(qPrintable(reason));
        }
        auto f = makeForm("eth0=192.168.1.10");
        FbTestDb::Options options;
        options.onServer = server;
        FbTestDb db(options);
        QVERIFY2(db.isValid(), qPrintable(db.errorString()));
        db.exec("INSERT INTO fb_dvs (id, ip) VALUES ('00112233AB01', NULL)");
        const QByteArray password = kind == "wrong" ? "not-" + db.password().toUtf8() : db.password().toUtf8();
        const QByteArray content =
            "[main]\r\ninterface=eth0\r\nDB_path=" + db.dbPathSetting().toUtf8() + "\r\nDB_pass=" + password + "\r\n";
        WriteAll(ini(*f), content);

        // The server comes back before the database is dropped through it.
        bool stopped = false;
        auto restart = qScopeGuard([&] {
            QString log;
            if (stopped && !FbTestDb::startServer(&log))
                qWarning("the Firebird test server did not start again: %s", qPrintable(log));
        });
        if (kind == "down") {
            QString log;
            stopped = true;
            QVERIFY2(FbTestDb::stopServer(&log), qPrintable(log));
        }

        ModalAnswerer answerer;
        f->form->FormCreate();
        if (!stops) {
            QCOMPARE(answerer.texts(), QStringList());
            QVERIFY(!f->form->startupStopped());
            QVERIFY(f->form->pFIBDatabase12 && f->form->pFIBDatabase12->isConnected());
            QCOMPARE(Rows(f->form->controls().edit1), QStringList{"00112233AB01"});
            return;
        }
        QVERIFY(f->form->startupStopped());
        QCOMPARE(answerer.texts(), QStringList{kStopDatabase});
        const SeenBox &box = answerer.boxes.first();
        QCOMPARE(box.caption, QString::fromUtf8("Ошибка"));
        QCOMPARE(box.icon, QMessageBox::Critical);
        const QString tried = QString::fromUtf8("База данных: ") + db.attachName() + "\n";
        QVERIFY2(box.detail.startsWith(tried), qPrintable(box.detail));
        QVERIFY2(box.detail.size() > tried.size() + 5, qPrintable(box.detail)); // the engine's own words
        QVERIFY(!box.detail.contains(QString::fromUtf8(password)) || password.isEmpty());
        QVERIFY(!f->form->pFIBDatabase12);
        QCOMPARE(ReadAll(ini(*f)), content);
    }

    // Two copies in one folder: the second binds no port, says so in one box and ends
    // without reading or writing settings.ini or opening the database. Once the first has
    // ended, a copy starts there again.
    void secondCopyInSameFolder()
    {
        auto f = makeForm("eth0=192.168.1.10");
        WriteAll(ini(*f), sharedDbSettings("interface=eth0\n"));
        ModalAnswerer answerer;
        f->form->FormCreate();
        QCOMPARE(answerer.texts(), QStringList());
        QVERIFY(!f->form->anotherCopyRunning());
        const QByteArray before = ReadAll(ini(*f));

        {
            TForm1 second(KeyVariant::SixByte, ProgramSite(f->folder(), KeyVariant::SixByte));
            second.captureDeviceSource = [] { return std::optional<QList<CaptureDevice>>(Devices("eth1=10.0.0.2")); };
            second.registry = std::make_shared<FixedRegistry>();
            QVERIFY(second.anotherCopyRunning());
            QVERIFY(!second.IdUDPServer1 && !second.mainUDP);
            second.FormCreate();
            QTest::qWait(20); // no second box comes up later either
            QCOMPARE(answerer.texts(), QStringList{kStopAnotherCopy.arg(f->folder())});
            QCOMPARE(answerer.boxes.first().caption, QString::fromUtf8("Ошибка"));
            QVERIFY(second.startupStopped());
            QCOMPARE(second.controls().ComboBox1->count(), 0);
            QVERIFY(!second.pFIBDatabase12);
        }
        // The second copy has ended at its box, as the program does after a stop at start-up.
        QCOMPARE(ReadAll(ini(*f)), before);

        const QString folder = f->folder();
        f->form.reset();
        TForm1 next(KeyVariant::EightByte, ProgramSite(folder, KeyVariant::EightByte));
        QVERIFY(!next.anotherCopyRunning());
    }

    // lib/libfbclient.so under the folder the program is started from is never loaded,
    // whether the Firebird root is missing or relative: the system's client is used.
    void plantedLibraryNeverLoaded_data()
    {
        QTest::addColumn<QString>("root");
        QTest::newRow("no Firebird root") << "";
        QTest::newRow("relative root") << "fb/";
    }
    void plantedLibraryNeverLoaded()
    {
        QFETCH(QString, root);
        QTemporaryDir current;
        const QString planted = current.filePath(root + "lib/libfbclient.so");
        QVERIFY(QDir().mkpath(QFileInfo(planted).absolutePath()));
        QVERIFY(QFile::copy(MOVREL_PLANTED_LIBRARY, planted));
        const QString marker = current.filePath("marker");
        qputenv("MOVREL_PLANTED_MARKER", QFile::encodeName(marker));

        auto f = makeForm("eth0=192.168.1.10");
        WriteAll(ini(*f), sharedDbSettings());
        auto reg = std::make_shared<FixedRegistry>();
        if (!root.isEmpty())
            reg->setValue(kFirebirdInstancesKey, "DefaultInstance", root);
        f->form->registry = reg;
        const QString previous = QDir::currentPath();
        QVERIFY(QDir::setCurrent(current.path()));
        ModalAnswerer answerer;
        f->form->FormCreate();
        QDir::setCurrent(previous);
        QCOMPARE(answerer.texts(), QStringList());
        QVERIFY(!QFile::exists(marker));
        QCOMPARE(f->form->pFIBDatabase12->clientLibraryPath(), FbTestDb::clientLibrary());

        // The marker does prove a load: a copy of the same file loaded on purpose leaves it.
        const QString probe = current.filePath("probe.so");
        QVERIFY(QFile::copy(MOVREL_PLANTED_LIBRARY, probe));
        void *handle = dlopen(QFile::encodeName(probe).constData(), RTLD_NOW | RTLD_LOCAL);
        QVERIFY(handle);
        QVERIFY(QFile::exists(marker));
        dlclose(handle);
        qunsetenv("MOVREL_PLANTED_MARKER");
    }

    void emptyPasswordLineIsUsed()
    {
        // Embedded attachments do not check passwords; the line must still be read as empty
        // rather than replaced by the default, and the start must succeed with it.
        auto f = makeForm("eth0=192.168.1.10");
        WriteAll(ini(*f), sharedDbSettings("DB_pass=\n"));
        QCOMPARE(ReadSetting(ini(*f), "main", "DB_pass", "default"), QString(""));
        ModalAnswerer answerer;
        f->form->FormCreate();
        QCOMPARE(answerer.texts(), QStringList());
        QVERIFY(f->form->pFIBDatabase12->isConnected());
        QCOMPARE(ReadSetting(ini(*f), "main", "DB_pass", "<none>"), QString(""));
    }

    void firstController_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("ip"); // "NULL" for NULL
        QTest::addColumn<QString>("edit4");
        QTest::newRow("stored address") << "00112233AB01" << "C0A80105" << "192.168.1.5";
        QTest::newRow("NULL, 12-character id") << "00112233AB01" << "NULL" << "192.51.171.1";
        QTest::newRow("NULL, 10-character id") << "00112233AB" << "NULL" << "";
        QTest::newRow("empty text address") << "00112233AB01" << "" << "192.51.171.1";
    }
    // The IP field follows the first controller, set by start-up itself, not by the MAC
    // field's change handler.
    void firstController()
    {
        QFETCH(QString, id);
        QFETCH(QString, ip);
        QFETCH(QString, edit4);
        auto f = makeForm("eth0=192.168.1.10");
        FbTestDb db(f->folder() + "DB");
        QVERIFY2(db.isValid(), qPrintable(db.errorString()));
        db.exec(QString("INSERT INTO fb_dvs (id, ip) VALUES ('%1', %2)").arg(id, ip == "NULL" ? ip : "'" + ip + "'"));
        db.exec("INSERT INTO fb_dvs (id, ip) VALUES ('FFFFFFFFFFFF', '0A000001')");
        int changes = 0;
        connect(f->form->controls().edit1, &QComboBox::editTextChanged, this, [&] { ++changes; });
        ModalAnswerer answerer;
        f->form->FormCreate();
        QCOMPARE(answerer.texts(), QStringList());
        QCOMPARE(changes, 0);
        QCOMPARE(f->form->controls().edit1->currentText(), id);
        QCOMPARE(f->form->controls().Edit4->text(), edit4);
        QCOMPARE(f->form->ComboBox4().at(0), ip == "NULL" ? QString() : ip);
    }

    // Errors of other steps end the sequence with the generic report; the window opens with
    // what was set up.
    void settingsNotWritable()
    {
        auto f = makeForm("eth0=192.168.1.10");
        // A link put in its place after the site was checked: refused when it is read.
        QVERIFY(QFile::link(f->folder() + "missing/settings.ini", ini(*f)));
        ModalAnswerer answerer;
        f->form->FormCreate();
        QVERIFY(!f->form->startupStopped());
        QCOMPARE(answerer.boxes.size(), 1);
        QVERIFY2(answerer.boxes.first().text.startsWith(QString::fromUtf8("Не удалось прочитать файл настроек \"%1\": это символическая ссылка").arg(ini(*f))),
                 qPrintable(answerer.boxes.first().text));
        QCOMPARE(answerer.boxes.first().caption, ApplicationTitle());
        QCOMPARE(answerer.boxes.first().icon, QMessageBox::Critical);
        QCOMPARE(f->form->controls().ComboBox1->count(), 1);
        QVERIFY(!f->form->pFIBDatabase12);
    }

    void controllerTableMissing()
    {
        auto f = makeForm("eth0=192.168.1.10");
        FbTestDb::Options noSchema;
        noSchema.withSchema = false;
        FbTestDb db(noSchema, f->folder() + "DB");
        QVERIFY2(db.isValid(), qPrintable(db.errorString()));
        ModalAnswerer answerer;
        f->form->FormCreate();
        QVERIFY(!f->form->startupStopped());
        QCOMPARE(answerer.boxes.size(), 1);
        QVERIFY2(answerer.boxes.first().text.contains("FB_DVS"), qPrintable(answerer.boxes.first().text));
        QCOMPARE(answerer.boxes.first().caption, ApplicationTitle());
        QVERIFY(f->form->pFIBDatabase12->isConnected());
        QCOMPARE(f->form->controls().edit1->count(), 0);
        QCOMPARE(ReadSetting(ini(*f), "main", "DB_path", "<none>"), f->folder() + "DB");
    }

    // Another program holds UDP port 7714: its box comes after start-up's own boxes, one at
    // a time, and not at all when start-up ends the program.
    void portBusyBoxAfterStartUp_data()
    {
        QTest::addColumn<QString>("start"); // "stop", "error", "clean"
        QTest::newRow("a stop ends the program") << "stop";
        QTest::newRow("an error at start-up") << "error";
        QTest::newRow("a clean start") << "clean";
    }
    void portBusyBoxAfterStartUp()
    {
        QFETCH(QString, start);
        QUdpSocket holder;
        if (!holder.bind(QHostAddress::AnyIPv4, 7714))
            QSKIP("port 7714 is held already");
        auto f = makeForm("eth0=192.168.1.10");
        QVERIFY(!f->form->listenerActive());
        const QString busy = f->form->listenerErrorText();
        QVERIFY2(busy.contains(QStringLiteral("7714")), qPrintable(busy));
        QString expected;
        if (start == QLatin1String("stop")) {
            f->form->captureDeviceSource = [] { return std::optional<QList<CaptureDevice>>(); };
            expected = kStopInterfaces;
        } else if (start == QLatin1String("error")) {
            QVERIFY(QFile::link(f->folder() + "missing/settings.ini", ini(*f)));
            expected = QString::fromUtf8("Не удалось прочитать файл настроек");
        } else {
            WriteAll(ini(*f), sharedDbSettings());
        }
        ModalAnswerer answerer;
        f->form->FormCreate();
        QCOMPARE(f->form->startupStopped(), start == QLatin1String("stop"));
        if (!f->form->startupStopped()) {
            f->form->show();
            QVERIFY(QTest::qWaitForWindowExposed(f->form.get()));
        }
        QTest::qWait(300); // the window's loop runs
        QStringList texts = answerer.texts();
        QVERIFY2(texts.size() == (start == QLatin1String("stop") || start == QLatin1String("clean") ? 1 : 2),
                 qPrintable(texts.join(QLatin1String(" | "))));
        if (!expected.isEmpty())
            QVERIFY2(texts.takeFirst().startsWith(expected), qPrintable(answerer.texts().join(QLatin1String(" | "))));
        if (start != QLatin1String("stop"))
            QCOMPARE(texts, QStringList{busy});
    }

    // The capture library's own list and this machine's /sys: one row per IPv4 address,
    // each named after its interface.
    void realEnumeration()
    {
        QVERIFY2(u_LibpCap::IsLoaded() || u_LibpCap::Load(), "libpcap did not load");
        FormFixture f;
        WriteAll(f.folder() + "settings.ini", sharedDbSettings());
        ModalAnswerer answerer;
        f.form->FormCreate();
        QCOMPARE(answerer.texts(), QStringList());
        QVERIFY(!f.form->startupStopped());
        const QStringList rows = Rows(f.form->controls().ComboBox1);
        QVERIFY2(rows.contains("[127.0.0.1] lo"), qPrintable(rows.join(" | ")));
        QCOMPARE(f.form->ComboBox2().size(), rows.size());
        for (int i = 0; i < rows.size(); ++i) {
            const QString &dev = f.form->ComboBox2().at(i);
            QVERIFY2(rows.at(i).startsWith("[" + f.form->ComboBox3().at(i) + "] " + dev), qPrintable(rows.at(i)));
        }
        // Every IPv4 address the system knows of an interface that is up appears.
        int expectedRows = 0;
        for (const QNetworkInterface &ni : QNetworkInterface::allInterfaces()) {
            if (!(ni.flags() & QNetworkInterface::IsUp))
                continue;
            for (const QNetworkAddressEntry &e : ni.addressEntries()) {
                if (e.ip().protocol() == QAbstractSocket::IPv4Protocol) {
                    ++expectedRows;
                    QVERIFY2(rows.contains("[" + e.ip().toString() + "] " + AdapterFriendlyName(LinuxRegistry(), ni.name())),
                             qPrintable(e.ip().toString()));
                }
            }
        }
        QVERIFY(rows.size() >= expectedRows);
        QCOMPARE(f.form->SelectedAdapterIndex(), f.form->controls().ComboBox1->currentIndex());
        QVERIFY(f.form->SelectedAdapterIndex() >= 0);
    }

private:
    std::unique_ptr<FbTestDb> m_shared;
};

QTEST_MAIN(TestStartup)
#include "tst_startup.moc"
