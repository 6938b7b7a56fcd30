// Start-up and close of the real window when what it reads at start is broken: a client
// library file that is no library, settings.ini full of binary junk or with a 50 MB line,
// settings.ini or its folder read-only. Each time the operator gets a box that says what is
// wrong (or nothing, where nothing is wrong for the program), the process goes on, and the
// file is not silently rewritten or lost.
#include "app/message_boxes.h"
#include "db/database.h"
#include "site/registry.h"
#include "site/settings_ini.h"
#include "site/engine_client_library.h"
#include "site/site_startup.h"
#include "app/tform1.h"
#include "support/form_fixture.h"
#include "support/file_bytes.h"
#include "support/fb_test_db.h"
#include "support/modal_answerer.h"
#include "support/read_only.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>
#include <dlfcn.h>
#include <netinet/in.h>

namespace {

const QString kStopDatabase = QString::fromUtf8("Невозможно соединиться с базой данных. Приложение будет закрыто.");
const QString kMac = QStringLiteral("00112233AB01");

// The file the loader takes for a soname, found through one of its symbols.
QString libraryFile(const char *soname, const char *symbol)
{
    void *handle = dlopen(soname, RTLD_NOW | RTLD_LOCAL);
    Dl_info info{};
    void *address = handle ? dlsym(handle, symbol) : nullptr;
    if (!address || !dladdr(address, &info) || !info.dli_fname)
        return QString();
    return QFile::decodeName(info.dli_fname);
}


} // namespace

class TestFaultsStartup : public QObject {
    Q_OBJECT

    // A window in `folder` (ending with '/') with one interface, "lo", and an empty registry.
    static std::unique_ptr<TForm1> makeForm(const QString &folder)
    {
        auto form = std::make_unique<TForm1>(KeyVariant::EightByte, ProgramSite(folder, KeyVariant::EightByte));
        form->captureDeviceSource = [] {
            CaptureDevice lo;
            lo.name = QStringLiteral("lo");
            lo.addresses.append(CaptureAddress{AF_INET, int32_t(0x0100007F)});
            return std::optional<QList<CaptureDevice>>(QList<CaptureDevice>{lo});
        };
        form->registry = std::make_shared<FixedRegistry>();
        return form;
    }

    // Runs start-up; boxes about UDP port 7714 (held by another program) are not start-up's.
    static void start(TForm1 &form, ModalAnswerer &answers)
    {
        form.FormCreate();
        QTest::qWait(20);
        answers.boxes.removeIf([](const SeenBox &b) { return b.text.contains(QLatin1String("7714")); });
    }

    QByteArray settingsFor(const QString &dbFolder, const QByteArray &more = QByteArray()) const
    {
        return "[main]\r\ninterface=lo\r\nDB_path=" + dbFolder.toUtf8() + "\r\n" + more;
    }

private slots:
    void initTestCase()
    {
        m_shared = std::make_unique<FbTestDb>();
        QVERIFY2(m_shared->isValid(), qPrintable(m_shared->errorString()));
        m_shared->exec(QStringLiteral("INSERT INTO fb_dvs (id, ip) VALUES ('%1', NULL)").arg(kMac));
    }

    // libfbclient.so beside the program is the first one start-up takes. When that file is
    // no Firebird client, connecting fails like any other connection failure: the stop box,
    // no crash, and the program ends.
    void brokenClientLibrary_data()
    {
        QTest::addColumn<QByteArray>("content"); // empty with `linkTo`
        QTest::addColumn<QString>("linkTo");
        QTest::addColumn<bool>("starts");
        QByteArray junk(64 * 1024, '\0');
        QRandomGenerator rng(7);
        for (char &c : junk)
            c = char(rng.bounded(256));
        QTest::newRow("empty file") << QByteArray() << QString() << false;
        QTest::newRow("random bytes") << junk << QString() << false;
        QTest::newRow("text") << QByteArray("not a library\n") << QString() << false;
        QTest::newRow("ELF header, then junk") << QByteArray("\x7f" "ELF\x02\x01\x01", 7) + junk << QString() << false;
        QTest::newRow("another library (libpcap)") << QByteArray() << QStringLiteral("libpcap") << false;
        // A dangling link is no file: start-up goes on to the system's client library.
        QTest::newRow("dangling link") << QByteArray() << QStringLiteral("missing") << true;
    }

    void brokenClientLibrary()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, linkTo);
        QFETCH(bool, starts);
        QTemporaryDir dir;
        const QString folder = dir.path() + QLatin1Char('/');
        const QString library = folder + QLatin1String(kClientLibraryFile);
        if (linkTo == QLatin1String("libpcap")) {
            QString pcap = libraryFile("libpcap.so.1", "pcap_lib_version");
            if (pcap.isEmpty())
                pcap = libraryFile("libpcap.so.0.8", "pcap_lib_version"); // Debian's soname
            if (pcap.isEmpty())
                QSKIP("libpcap not found");
            QVERIFY(QFile::link(pcap, library));
        } else if (linkTo == QLatin1String("missing")) {
            QVERIFY(QFile::link(folder + QStringLiteral("gone/libfbclient.so"), library));
        } else {
            QVERIFY(WriteAll(library, content));
        }
        const QByteArray settings = settingsFor(m_shared->folder());
        QVERIFY(WriteAll(folder + QStringLiteral("settings.ini"), settings));

        ModalAnswerer answers;
        auto form = makeForm(folder);
        start(*form, answers);

        if (starts) {
            QCOMPARE(answers.texts(), QStringList());
            QVERIFY(form->pFIBDatabase12 && form->pFIBDatabase12->isConnected());
            QCOMPARE(form->pFIBDatabase12->clientLibraryPath(), FbTestDb::clientLibrary());
            QCOMPARE(form->controls().edit1->currentText(), kMac);
            return;
        }
        QCOMPARE(answers.texts(), QStringList{kStopDatabase});
        QCOMPARE(answers.boxes.first().caption, QString::fromUtf8("Ошибка"));
        QCOMPARE(answers.boxes.first().icon, QMessageBox::Critical);
        QVERIFY(form->startupStopped());
        QVERIFY(!form->pFIBDatabase12);
        // As after any failed connection, settings.ini keeps every byte: the site's DB_path stays.
        QCOMPARE(ReadAll(folder + QStringLiteral("settings.ini")), settings);

        // The loader keeps a library it did load under the name it was opened by, for the
        // life of the process; the program is started again in a new one. Here only files
        // that never loaded can be replaced within this process.
        if (!linkTo.isEmpty())
            return;
        // With the file replaced by a working client the program starts (the operator also
        // puts the database folder back).
        QVERIFY(QFile::remove(library));
        QVERIFY(QFile::link(FbTestDb::clientLibrary(), library));
        answers.clear();
        form.reset(); // the first copy ends before the next one starts in the folder
        auto again = makeForm(folder);
        start(*again, answers);
        QCOMPARE(answers.texts(), QStringList());
        QVERIFY(again->pFIBDatabase12 && again->pFIBDatabase12->isConnected());
        QCOMPARE(again->controls().edit1->currentText(), kMac);
    }

    // settings.ini that is no INI file at all: whatever bytes it holds stay in it, the keys
    // the program needs are added after them, and start-up goes on with its defaults.
    void junkSettings_data()
    {
        QTest::addColumn<QByteArray>("junk");
        QByteArray random(4096, '\0');
        QRandomGenerator rng(11);
        for (char &c : random)
            c = char(rng.bounded(256));
        QTest::newRow("random bytes") << random;
        QTest::newRow("NUL bytes") << QByteArray(1000, '\0');
        QTest::newRow("broken UTF-8 and lone CRs") << QByteArray("\xC3\x28\r\r\xE2\x82\r\n[ma\xFFin]\rx=\xF0\x9F");
        QTest::newRow("unclosed section") << QByteArray("[main\nDB_path");
    }

    void junkSettings()
    {
        QFETCH(QByteArray, junk);
        QTemporaryDir dir;
        const QString folder = dir.path() + QLatin1Char('/');
        FbTestDb db(folder + QStringLiteral("DB"));
        QVERIFY2(db.isValid(), qPrintable(db.errorString()));
        const QString ini = folder + QStringLiteral("settings.ini");
        QVERIFY(WriteAll(ini, junk));

        ModalAnswerer answers;
        auto form = makeForm(folder);
        start(*form, answers);

        QCOMPARE(answers.texts(), QStringList());
        QVERIFY(form->pFIBDatabase12 && form->pFIBDatabase12->isConnected());
        QCOMPARE(form->DBAdvEdit1, folder + QStringLiteral("DB"));
        const QByteArray after = ReadAll(ini);
        QVERIFY2(after.startsWith(junk), "the junk was not kept as it was");
        QCOMPARE(ReadSetting(ini, QStringLiteral("main"), QStringLiteral("interface"), QString()), QStringLiteral("lo"));
        QCOMPARE(ReadSetting(ini, QStringLiteral("main"), QStringLiteral("DB_path"), QString()), folder + QStringLiteral("DB"));
        QVERIFY(CloseWindow(*form));
        QCOMPARE(ReadAll(ini), after);
    }

    // settings.ini of 50 MB (a file filled by a runaway tool, or one big line): it is not
    // read at all. Start-up ends at its first read with a report that names the file, the
    // window opens without the database, closing says the same, and no byte changes.
    void hugeLine_data()
    {
        QTest::addColumn<QString>("where"); // "before", "value"
        QTest::newRow("50 MB comment before the section") << "before";
        QTest::newRow("50 MB value of the interface key") << "value";
    }

    void hugeLine()
    {
        QFETCH(QString, where);
        const qsizetype size = 50 * 1024 * 1024;
        QTemporaryDir dir;
        const QString folder = dir.path() + QLatin1Char('/');
        const QString ini = folder + QStringLiteral("settings.ini");
        QByteArray content;
        if (where == QLatin1String("before"))
            content = ";" + QByteArray(size, 'x') + "\r\n" + settingsFor(m_shared->folder());
        else
            content = "[main]\r\ninterface=" + QByteArray(size, 'e') + "\r\nDB_path=" + m_shared->folder().toUtf8() + "\r\n";
        QVERIFY(WriteAll(ini, content));
        const QString tooBig =
            QStringLiteral("Не удалось прочитать файл настроек \"%1\": файл больше 1 МБ.").arg(ini);

        ModalAnswerer answers;
        auto form = makeForm(folder);
        start(*form, answers);
        QCOMPARE(answers.texts(), QStringList{tooBig});
        QCOMPARE(answers.boxes.first().caption, ApplicationTitle());
        QVERIFY(!form->startupStopped());
        QVERIFY(!form->pFIBDatabase12);
        QCOMPARE(form->controls().ComboBox1->count(), 1);

        answers.clear();
        QVERIFY(CloseWindow(*form));
        QCOMPARE(answers.texts(), QStringList{tooBig});
        QVERIFY(ReadAll(ini) == content);
    }

    // settings.ini read-only: start-up needs no write when the file holds its keys; when it
    // must write, the operator is told in Russian which file cannot be written, and the file
    // stays as it was. A writable file in a read-only folder (an installed layout) takes the
    // value in place. Closing writes only a changed interface.
    void readOnlySettings_data()
    {
        QTest::addColumn<QString>("kind"); // "complete", "no interface", "database gone"
        QTest::addColumn<bool>("folder");  // the folder read-only rather than the file
        for (bool folder : {false, true}) {
            const char *what = folder ? "read-only folder" : "read-only file";
            QTest::addRow("%s, every key present", what) << "complete" << folder;
            QTest::addRow("%s, interface missing", what) << "no interface" << folder;
            QTest::addRow("%s, database folder gone", what) << "database gone" << folder;
        }
    }

    void readOnlySettings()
    {
        QFETCH(QString, kind);
        QFETCH(bool, folder);
        QTemporaryDir dir;
        const QString programFolder = dir.path() + QLatin1Char('/');
        const QString ini = programFolder + QStringLiteral("settings.ini");
        QByteArray content;
        if (kind == QLatin1String("complete"))
            content = settingsFor(m_shared->folder(), "DB_pass=secret\r\n");
        else if (kind == QLatin1String("no interface"))
            content = "[main]\r\nDB_path=" + m_shared->folder().toUtf8() + "\r\n";
        else
            content = settingsFor(programFolder + QStringLiteral("gone"));
        QVERIFY(WriteAll(ini, content));
        QFile::setPermissions(ini, QFile::ReadOwner | QFile::WriteOwner);
        const QString unwritable = QStringLiteral("Не удалось записать файл настроек \"%1\": ").arg(ini);

        ModalAnswerer answers;
        auto saysUnwritable = [&] {
            return answers.boxes.size() == 1 && answers.boxes.first().text.startsWith(unwritable);
        };
        auto form = makeForm(programFolder);
        {
            ReadOnly guard(folder ? dir.path() : ini);
            REQUIRE_READ_ONLY(guard);
            start(*form, answers);

            if (kind == QLatin1String("complete")) {
                QCOMPARE(answers.texts(), QStringList());
                QVERIFY(form->pFIBDatabase12 && form->pFIBDatabase12->isConnected());
                QCOMPARE(form->controls().edit1->currentText(), kMac);
            } else if (kind == QLatin1String("no interface") && !folder) {
                // The interface cannot be stored: start-up ends there with the report, and
                // the window opens with the interfaces but without the database.
                QVERIFY2(saysUnwritable(), qPrintable(answers.texts().join('|')));
                QCOMPARE(answers.boxes.first().caption, ApplicationTitle());
                QCOMPARE(answers.boxes.first().icon, QMessageBox::Critical);
                QVERIFY(!form->startupStopped());
                QCOMPARE(form->controls().ComboBox1->count(), 1);
                QVERIFY(!form->pFIBDatabase12);
            } else if (kind == QLatin1String("no interface")) {
                // The file itself is writable: the interface goes in over its old bytes.
                QCOMPARE(answers.texts(), QStringList());
                QVERIFY(form->pFIBDatabase12 && form->pFIBDatabase12->isConnected());
                content += "interface=lo\r\n";
            } else {
                // The stop box only: DB_path is left for the operator to correct.
                QCOMPARE(answers.texts(), QStringList{kStopDatabase});
                QVERIFY(form->startupStopped());
                QVERIFY(!form->pFIBDatabase12);
            }
            QCOMPARE(ReadAll(ini), content);

            // Closing stores the interface only where it is not stored already. A start-up
            // that stopped ends the program at its box: no window opened, none is closed.
            answers.clear();
            if (form->startupStopped())
                form.reset();
            else
                QVERIFY(CloseWindow(*form));
            if (kind == QLatin1String("no interface") && !folder)
                QVERIFY2(saysUnwritable(), qPrintable(answers.texts().join('|')));
            else
                QCOMPARE(answers.texts(), QStringList());
            QCOMPARE(ReadAll(ini), content);
            QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden),
                     (QStringList{QStringLiteral("settings.ini"), QStringLiteral("settings.ini.lock")}));
        }
        // The program started again while the file is still read-only; the file turns
        // writable before the operator closes the window, and then takes the choice.
        form.reset();
        form = makeForm(programFolder);
        {
            ReadOnly guard(folder ? dir.path() : ini);
            REQUIRE_READ_ONLY(guard);
            start(*form, answers);
        }
        answers.clear();
        if (form->startupStopped())
            form.reset();
        else
            QVERIFY(CloseWindow(*form));
        QCOMPARE(ReadSetting(ini, QStringLiteral("main"), QStringLiteral("interface"), QString()), QStringLiteral("lo"));
    }

    // No settings.ini, and a folder in which none can be created: the first write fails
    // with the report, nothing is left behind, and the program does not end on its own.
    void readOnlyFolderWithoutSettings()
    {
        QTemporaryDir dir;
        const QString programFolder = dir.path() + QLatin1Char('/');
        const QString ini = programFolder + QStringLiteral("settings.ini");
        ModalAnswerer answers;
        auto form = makeForm(programFolder);
        {
            ReadOnly guard(dir.path());
            REQUIRE_READ_ONLY(guard);
            start(*form, answers);
        }
        QCOMPARE(answers.boxes.size(), 1);
        QVERIFY2(answers.boxes.first().text.startsWith(QStringLiteral("Не удалось записать файл настроек \"%1\": ").arg(ini)),
                 qPrintable(answers.boxes.first().text));
        QVERIFY(!QFile::exists(ini));
        // Only the lock file, made when the window was created, before the folder turned read-only.
        QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                 QStringList{QStringLiteral("settings.ini.lock")});
        QVERIFY(!form->pFIBDatabase12);
    }

private:
    std::unique_ptr<FbTestDb> m_shared;
};

QTEST_MAIN(TestFaultsStartup)
#include "tst_faults_startup.moc"
