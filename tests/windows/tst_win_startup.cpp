// Start-up of the Windows build under Wine, through FormCreate as the program runs it: the
// capture libraries found in the system's Npcap folder (the test's stand-ins there), the
// network cards' descriptions and the Firebird root read from the registry as the test
// wrote it with reg.exe, and the stops when no capture library or no client library is found.
#include "app/tform1.h"
#include "link/u_libpcap.h"
#include "site/site_folder.h"
#include "support/modal_answerer.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <windows.h>

namespace {

const QString kCards = QStringLiteral("HKLM\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\NetworkCards");
const QString kInstances = QStringLiteral("HKLM\\SOFTWARE\\Firebird Project\\Firebird Server\\Instances");
const QString kNoInterfaces = QStringLiteral("Сетевые интерфейсы не найдены. Приложение будет закрыто.");
const QString kNoClientLibrary = QStringLiteral("Библиотека fbclient.dll не найдена. Приложение будет закрыто.");
const QString kNoDatabase = QStringLiteral("Невозможно соединиться с базой данных. Приложение будет закрыто.");

// Two adapters as the capture driver names them; the second has no IPv4 address.
const QString kDeviceA = QStringLiteral("\\Device\\NPF_{6D1C7E52-0A1B-4C3D-9E8F-0123456789AB}");
const QString kDeviceB = QStringLiteral("\\Device\\NPF_{F00DCAFE-1111-2222-3333-444455556666}");

// reg.exe of the prefix. Under load Wine's reg.exe now and then ends with 1 on an add
// right after a delete of the parent key; it is said in the log and run again.
int reg(const QStringList &arguments)
{
    int status = -1;
    for (int attempt = 0; attempt < 3; ++attempt) {
        QProcess p;
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start(QStringLiteral("reg.exe"), arguments);
        if (!p.waitForFinished(30000))
            return -1;
        status = p.exitCode();
        if (status == 0 || arguments.value(0) == QLatin1String("delete"))
            return status;
        qWarning("reg %s: status %d: %s", qPrintable(arguments.join(QLatin1Char(' '))), status,
                 p.readAll().trimmed().constData());
        QTest::qWait(500);
    }
    return status;
}

QString systemFolder()
{
    wchar_t buffer[MAX_PATH];
    const UINT n = GetSystemDirectoryW(buffer, MAX_PATH);
    return QDir::fromNativeSeparators(QString::fromWCharArray(buffer, int(n)));
}

QString npcapFolder()
{
    return systemFolder() + QStringLiteral("/Npcap");
}

} // namespace

class TestWinStartup : public QObject {
    Q_OBJECT

    // Runs FormCreate in a fresh program folder; returns the boxes it showed.
    QList<SeenBox> startUp(QStringList *interfaceRows = nullptr)
    {
        QTemporaryDir folder;
        ModalAnswerer answerer;
        TForm1 form(KeyVariant::EightByte, LocateSite(folder.path() + QLatin1Char('/'), ProgramName(KeyVariant::EightByte), QString()));
        form.FormCreate();
        if (interfaceRows) {
            for (int i = 0; i < form.controls().ComboBox1->count(); ++i)
                *interfaceRows << form.controls().ComboBox1->itemText(i);
        }
        return answerer.boxes;
    }

private slots:
    void initTestCase()
    {
        // The stand-ins where Npcap installs its libraries.
        QVERIFY(QDir().mkpath(npcapFolder()));
        for (const char *name : {"Wpcap.dll", "Packet.dll"}) {
            const QString target = npcapFolder() + QLatin1Char('/') + QLatin1String(name);
            QFile::remove(target);
            QVERIFY2(QFile::copy(QCoreApplication::applicationDirPath() + QLatin1Char('/') + QLatin1String(name), target),
                     qPrintable(target));
        }
        qputenv("MOVREL_STANDIN_ADAPTERS",
                (kDeviceA + QStringLiteral("|Stand-in adapter A|192.168.5.10|02AABBCCDDEE;") + kDeviceB
                 + QStringLiteral("|Stand-in adapter B||02AABBCCDDEF"))
                    .toLocal8Bit());
        QVERIFY(u_LibpCap::Load());
        reg({QStringLiteral("delete"), kInstances, QStringLiteral("/f")});
    }

    void cleanupTestCase()
    {
        u_LibpCap::Unload();
        reg({QStringLiteral("delete"), kCards, QStringLiteral("/f")});
        reg({QStringLiteral("delete"), kInstances, QStringLiteral("/f")});
    }

    // The interface rows take the adapter's description from NetworkCards when a card's
    // ServiceName occurs in the device name, else the capture library's description. No
    // Firebird anywhere: start-up then stops at the client library, in the operator's words.
    void networkCards_data()
    {
        QTest::addColumn<QStringList>("cards"); // "subkey|ServiceName|Description"
        QTest::addColumn<QString>("row");
        QTest::newRow("card of the device") << QStringList{QStringLiteral("7|{6D1C7E52-0A1B-4C3D-9E8F-0123456789AB}|Intel(R) PRO/1000 MT Network Connection")}
                                            << QStringLiteral("[192.168.5.10] Intel(R) PRO/1000 MT Network Connection");
        QTest::newRow("last matching card wins")
            << QStringList{QStringLiteral("10|{6D1C7E52-0A1B-4C3D-9E8F-0123456789AB}|First"),
                           QStringLiteral("11|{6D1C7E52-0A1B-4C3D-9E8F-0123456789AB}|Second")}
            << QStringLiteral("[192.168.5.10] Second");
        QTest::newRow("card of another device") << QStringList{QStringLiteral("8|{F00DCAFE-1111-2222-3333-444455556666}|Realtek")}
                                                << QStringLiteral("[192.168.5.10] Stand-in adapter A");
        QTest::newRow("no NetworkCards key") << QStringList{} << QStringLiteral("[192.168.5.10] Stand-in adapter A");
    }
    void networkCards()
    {
        QFETCH(QStringList, cards);
        QFETCH(QString, row);
        reg({QStringLiteral("delete"), kCards, QStringLiteral("/f")});
        for (const QString &card : cards) {
            const QStringList f = card.split(QLatin1Char('|'));
            const QString key = kCards + QLatin1Char('\\') + f.at(0);
            QCOMPARE(reg({QStringLiteral("add"), key, QStringLiteral("/v"), QStringLiteral("ServiceName"),
                          QStringLiteral("/t"), QStringLiteral("REG_SZ"), QStringLiteral("/d"), f.at(1), QStringLiteral("/f")}),
                     0);
            QCOMPARE(reg({QStringLiteral("add"), key, QStringLiteral("/v"), QStringLiteral("Description"),
                          QStringLiteral("/t"), QStringLiteral("REG_SZ"), QStringLiteral("/d"), f.at(2), QStringLiteral("/f")}),
                     0);
        }
        QStringList rows;
        const QList<SeenBox> boxes = startUp(&rows);
        QCOMPARE(rows, QStringList{row});
        QCOMPARE(boxes.size(), 1);
        QCOMPARE(boxes.at(0).caption, QStringLiteral("Ошибка"));
        QCOMPARE(boxes.at(0).text, kNoClientLibrary);
        QCOMPARE(boxes.at(0).icon, QMessageBox::Critical);
    }

    // The client library under the Firebird root the registry names: root + "bin\fbclient.dll",
    // then root + "fbclient.dll". The file planted there is no Firebird client, so the
    // connection fails and its stop names the file it loaded.
    void firebirdRoot_data()
    {
        QTest::addColumn<QString>("place");
        QTest::newRow("bin folder") << QStringLiteral("bin/fbclient.dll");
        QTest::newRow("root folder") << QStringLiteral("fbclient.dll");
    }
    void firebirdRoot()
    {
        QFETCH(QString, place);
        QTemporaryDir root;
        const QString planted = root.path() + QLatin1Char('/') + place;
        QVERIFY(QDir().mkpath(QFileInfo(planted).absolutePath()));
        QVERIFY(QFile::copy(QCoreApplication::applicationDirPath() + QStringLiteral("/Packet.dll"), planted));
        const QString nativeRoot = QDir::toNativeSeparators(root.path()) + QLatin1Char('\\');
        QCOMPARE(reg({QStringLiteral("add"), kInstances, QStringLiteral("/v"), QStringLiteral("DefaultInstance"),
                      QStringLiteral("/t"), QStringLiteral("REG_SZ"), QStringLiteral("/d"), nativeRoot, QStringLiteral("/f")}),
                 0);
        const QList<SeenBox> boxes = startUp();
        reg({QStringLiteral("delete"), kInstances, QStringLiteral("/f")});
        QCOMPARE(boxes.size(), 1);
        QCOMPARE(boxes.at(0).text, kNoDatabase);
        QVERIFY2(boxes.at(0).detail.contains(QFileInfo(planted).fileName())
                     && boxes.at(0).detail.contains(QFileInfo(planted).absolutePath().section(QLatin1Char('/'), -1)),
                 qPrintable(boxes.at(0).detail));
    }

    // The Firebird key holds no DefaultInstance: as missing, no client library.
    void firebirdKeyWithoutRoot()
    {
        QCOMPARE(reg({QStringLiteral("add"), kInstances, QStringLiteral("/f")}), 0);
        const QList<SeenBox> boxes = startUp();
        reg({QStringLiteral("delete"), kInstances, QStringLiteral("/f")});
        QCOMPARE(boxes.size(), 1);
        QCOMPARE(boxes.at(0).text, kNoClientLibrary);
    }

    // A start that stops leaves settings.ini as it found it: a first start leaves none (the
    // site-wide file is then still copied at the next start), and a file that was there keeps
    // every byte. The stop's details say where fbclient.dll was looked for.
    void stopLeavesSettingsAsFound_data()
    {
        QTest::addColumn<QByteArray>("before"); // empty: no settings.ini
        QTest::newRow("first start") << QByteArray();
        QTest::newRow("settings.ini without an interface") << QByteArray("[main]\r\nDB_pass=x\r\n");
        QTest::newRow("settings.ini with an interface") << QByteArray("[main]\r\ninterface=" + kDeviceA.toUtf8() + "\r\n");
    }
    void stopLeavesSettingsAsFound()
    {
        QFETCH(QByteArray, before);
        QTemporaryDir folder;
        const QString ini = folder.filePath(QStringLiteral("settings.ini"));
        if (!before.isEmpty()) {
            QFile f(ini);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(before);
        }
        QList<SeenBox> boxes;
        {
            ModalAnswerer answerer;
            TForm1 form(KeyVariant::EightByte,
                        LocateSite(folder.path() + QLatin1Char('/'), ProgramName(KeyVariant::EightByte), QString()));
            form.FormCreate();
            QVERIFY(form.startupStopped());
            form.FormClose(); // the close stores nothing either
            boxes = answerer.boxes;
        }
        QCOMPARE(boxes.size(), 1);
        QCOMPARE(boxes.at(0).text, kNoClientLibrary);
        const QString besideProgram = QDir::toNativeSeparators(folder.filePath(QStringLiteral("fbclient.dll")));
        QVERIFY2(boxes.at(0).detail.contains(QStringLiteral("Где искали: ") + besideProgram), qPrintable(boxes.at(0).detail));
        if (before.isEmpty()) {
            QVERIFY2(!QFile::exists(ini), "a first start that stopped left settings.ini behind");
        } else {
            QFile f(ini);
            QVERIFY(f.open(QIODevice::ReadOnly));
            QCOMPARE(f.readAll(), before);
        }
    }

    // No capture library in the system folder or Npcap's: the first stop. (Wine's own
    // wpcap.dll is kept out by the test's DLL overrides.)
    void noCaptureLibrary()
    {
        u_LibpCap::Unload();
        QVERIFY(QFile::remove(npcapFolder() + QStringLiteral("/Wpcap.dll")));
        QVERIFY(QFile::remove(npcapFolder() + QStringLiteral("/Packet.dll")));
        QVERIFY(!u_LibpCap::Load());
        const QList<SeenBox> boxes = startUp();
        QCOMPARE(boxes.size(), 1);
        QCOMPARE(boxes.at(0).caption, QStringLiteral("Ошибка"));
        QCOMPARE(boxes.at(0).text, kNoInterfaces);
        QCOMPARE(boxes.at(0).icon, QMessageBox::Critical);
    }
};

QTEST_MAIN(TestWinStartup)
#include "tst_win_startup.moc"
