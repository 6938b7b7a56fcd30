// Only the operator's own site is used, on Windows as on Linux: the staged program's collection
// under Wine, with a site folder, settings.ini, the site-wide settings.ini or a fbclient.dll
// beside the program that another user owns or that others may change. Wine gives a file the
// rights of its Unix owner and mode: another owner reads as another account (ANONYMOUS LOGON),
// mode 0777 or 0666 as "Everyone: modify". So the files are given away with chown and chmod,
// run from the Windows test (the suites run as root).
#include "app/tform1.h"
#include "site/site_folder.h"
#include "support/modal_answerer.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <memory>
#include <windows.h>
#include <aclapi.h>
#include <knownfolders.h>
#include <sddl.h>
#include <shlobj.h>

namespace {

enum class Subject { SiteFolder, Settings, SiteWide, ClientLibrary, ClientLibraryFolder };
enum class Change { Own, OtherOwner, OthersWrite };

// The Unix name of a Windows path, as Wine maps it; empty outside Wine.
QByteArray UnixName(const QString &path)
{
    using Map = char *(CDECL *)(LPCWSTR);
    const auto map = reinterpret_cast<Map>(
        reinterpret_cast<void *>(::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
    if (!map)
        return QByteArray();
    char *name = map(QDir::toNativeSeparators(path).toStdWString().c_str());
    const QByteArray result(name ? name : "");
    ::HeapFree(::GetProcessHeap(), 0, name);
    return result;
}

// The owner and access list Wine shows for `path`, in SDDL.
QString Rights(const QString &path)
{
    PSECURITY_DESCRIPTOR sd = nullptr;
    if (::GetNamedSecurityInfoW(QDir::toNativeSeparators(path).toStdWString().c_str(), SE_FILE_OBJECT,
                                OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, nullptr, nullptr, nullptr, nullptr, &sd)
        != ERROR_SUCCESS)
        return QString();
    LPWSTR text = nullptr;
    QString result;
    if (::ConvertSecurityDescriptorToStringSecurityDescriptorW(sd, SDDL_REVISION_1,
                                                               OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &text, nullptr)) {
        result = QString::fromWCharArray(text);
        ::LocalFree(text);
    }
    ::LocalFree(sd);
    return result;
}

// Runs a Unix tool on the host, as Wine starts a Unix program, on `path`; true once Wine shows
// its rights changed. (Neither QProcess nor a wait on the process handle sees such a program end.)
bool Host(const QString &tool, const QString &argument, const QString &path)
{
    const QString before = Rights(path);
    const std::wstring program = (QStringLiteral("Z:\\usr\\bin\\") + tool).toStdWString();
    std::wstring line = QStringLiteral("%1 %2 %3").arg(tool, argument, QString::fromLocal8Bit(UnixName(path))).toStdWString();
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!::CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process))
        return false;
    ::WaitForSingleObject(process.hProcess, 10000);
    ::CloseHandle(process.hThread);
    ::CloseHandle(process.hProcess);
    for (int i = 0; i < 100; ++i) {
        if (Rights(path) != before)
            return true;
        QTest::qSleep(100);
    }
    return false;
}

bool Change_(const QString &path, Change change, bool folder)
{
    switch (change) {
    case Change::OtherOwner:
        return Host(QStringLiteral("chown"), QStringLiteral("nobody"), path);
    case Change::OthersWrite:
        return Host(QStringLiteral("chmod"), folder ? QStringLiteral("0777") : QStringLiteral("0666"), path);
    case Change::Own:
        return true;
    }
    return false;
}

// A known folder of this prefix's user, as the program finds it.
QString KnownFolder(REFKNOWNFOLDERID id)
{
    wchar_t *path = nullptr;
    QString value;
    if (SUCCEEDED(::SHGetKnownFolderPath(id, KF_FLAG_DONT_VERIFY, nullptr, &path)) && path)
        value = QDir::fromNativeSeparators(QString::fromWCharArray(path));
    ::CoTaskMemFree(path);
    return value;
}

// The program's folders in the prefix's known folders, removed before and after a row that
// fills them: the site-wide folder, the user's settings and the default database folder.
struct ProgramFoldersScope {
    QStringList folders{KnownFolder(FOLDERID_ProgramData) + QStringLiteral("/movrel_8b"),
                        KnownFolder(FOLDERID_RoamingAppData) + QStringLiteral("/movrel_8b"),
                        KnownFolder(FOLDERID_LocalAppData) + QStringLiteral("/movrel_8b")};
    ProgramFoldersScope() { clear(); }
    ~ProgramFoldersScope() { clear(); }
    void clear() const
    {
        for (const QString &folder : folders)
            QDir(folder).removeRecursively();
    }
};

void WriteAll(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    QVERIFY2(f.open(QIODevice::WriteOnly | QIODevice::Truncate), qPrintable(path));
    f.write(bytes);
}

struct Run {
    int status = -1;
    QString out, err;
};

Run Collect(const QString &program, const QStringList &arguments, const QProcessEnvironment &env)
{
    Run r;
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(program, QStringList{QStringLiteral("--collect")} + arguments);
    if (!p.waitForFinished(120000)) {
        p.kill();
        p.waitForFinished();
        return r;
    }
    r.status = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = QString::fromUtf8(p.readAllStandardOutput());
    r.err = QString::fromUtf8(p.readAllStandardError());
    return r;
}

} // namespace

Q_DECLARE_METATYPE(Subject)
Q_DECLARE_METATYPE(Change)

class TestWinSiteTrust : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        if (UnixName(QDir::tempPath()).isEmpty())
            QSKIP("not under Wine: files are given away through their Unix owner and mode");
        QTemporaryDir probe;
        if (!Change_(probe.path(), Change::OtherOwner, true))
            QSKIP("giving a file to another user needs root");
    }

    // Each entry given to another user or opened to changes by everyone: the collection stops
    // before it reads or loads it (exit 2), naming it, its owner, who else may change it, and
    // the icacls commands that mend it. The operator's own is used.
    void collectRefusesWhatOthersCanChange_data()
    {
        QTest::addColumn<Subject>("subject");
        QTest::addColumn<Change>("change");
        const QList<QPair<Subject, const char *>> subjects{{Subject::SiteFolder, "site folder"},
                                                           {Subject::Settings, "settings.ini"},
                                                           {Subject::SiteWide, "site-wide settings.ini"},
                                                           {Subject::ClientLibrary, "fbclient.dll beside the program"}};
        for (const auto &[subject, name] : subjects) {
            QTest::addRow("%s: the user's own, used", name) << subject << Change::Own;
            QTest::addRow("%s: another user's", name) << subject << Change::OtherOwner;
            QTest::addRow("%s: everyone may change it", name) << subject << Change::OthersWrite;
        }
        QTest::newRow("the program's folder: everyone may change it") << Subject::ClientLibraryFolder << Change::OthersWrite;
    }
    void collectRefusesWhatOthersCanChange()
    {
        QFETCH(Subject, subject);
        QFETCH(Change, change);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString root = dir.path();
        const QString staged = QStringLiteral(MOVREL_STAGE_DIR "/movrel_8b.exe");
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        QString program = staged;
        QStringList arguments;
        QString fault, what;

        // An own site folder, given by --site; the site-wide file's rows start without one.
        const QString site = root + QStringLiteral("/site");
        const QString settings = site + QStringLiteral("/settings.ini");
        const QByteArray settingsText =
            "[main]\r\ninterface=\r\nDB_path=" + QDir::toNativeSeparators(root + QStringLiteral("/DB")).toUtf8() + "\r\n";
        if (subject != Subject::SiteWide) {
            QVERIFY(QDir().mkpath(site));
            WriteAll(settings, settingsText);
            arguments << QStringLiteral("--site") << QDir::toNativeSeparators(site);
        }
        const QString marker = root + QStringLiteral("/planted-code-ran");
        QString userSettings;
        std::unique_ptr<QTemporaryDir> programs;
        std::unique_ptr<ProgramFoldersScope> folders;
        switch (subject) {
        case Subject::SiteFolder:
            fault = site;
            what = QStringLiteral("Папка настроек %1 не используется").arg(QDir::toNativeSeparators(site));
            break;
        case Subject::Settings:
            fault = settings;
            what = QStringLiteral("Файл настроек %1 не используется").arg(QDir::toNativeSeparators(settings));
            break;
        case Subject::SiteWide: {
            // The program installed under Program Files: its site is the user's folder, filled
            // from the site-wide one on first start. Both are the prefix's known folders, which
            // the program takes from the system, not from the environment.
            QVERIFY(!KnownFolder(FOLDERID_ProgramFiles).isEmpty() && !KnownFolder(FOLDERID_ProgramData).isEmpty());
            programs.reset(new QTemporaryDir(KnownFolder(FOLDERID_ProgramFiles) + QStringLiteral("/MovrelTrust-XXXXXX")));
            QVERIFY(programs->isValid());
            program = programs->path() + QStringLiteral("/movrel_8b.exe");
            QVERIFY(QFile::copy(staged, program));
            folders.reset(new ProgramFoldersScope);
            fault = folders->folders.at(0) + QStringLiteral("/settings.ini");
            QVERIFY(QDir().mkpath(QFileInfo(fault).path()));
            WriteAll(fault, settingsText);
            userSettings = folders->folders.at(1) + QStringLiteral("/settings.ini");
            what = QStringLiteral("Общий файл настроек %1 не используется").arg(QDir::toNativeSeparators(fault));
            break;
        }
        case Subject::ClientLibrary:
        case Subject::ClientLibraryFolder: {
            // A copy of the program in a folder of its own, a library beside it whose loading
            // leaves a mark.
            const QString folder = root + QStringLiteral("/program");
            QVERIFY(QDir().mkpath(folder));
            program = folder + QStringLiteral("/movrel_8b.exe");
            QVERIFY(QFile::copy(staged, program));
            const QString library = folder + QStringLiteral("/fbclient.dll");
            QVERIFY(QFile::copy(QStringLiteral(MOVREL_PLANTED_FBCLIENT), library));
            env.insert(QStringLiteral("MOVREL_PLANTED_MARKER"), QDir::toNativeSeparators(marker));
            fault = subject == Subject::ClientLibrary ? library : folder;
            break;
        }
        }
        QVERIFY(Change_(fault, change, subject == Subject::SiteFolder || subject == Subject::ClientLibraryFolder));

        const Run r = Collect(program, arguments, env);
        const QString explain = QStringLiteral("exit %1\nstdout: %2\nstderr: %3").arg(r.status).arg(r.out, r.err);
        QCOMPARE(r.status, 2); // every row stops: this machine has no Firebird client library
        QVERIFY2(r.out.isEmpty(), qPrintable(explain));

        if (subject == Subject::ClientLibrary || subject == Subject::ClientLibraryFolder) {
            // The own library is loaded (and is no client library); another's never runs.
            if (change == Change::Own) {
                QVERIFY2(QFileInfo::exists(marker), qPrintable(explain));
                QVERIFY2(!r.err.contains(QStringLiteral("Библиотека fbclient.dll не найдена")), qPrintable(explain));
            } else {
                QVERIFY2(!QFileInfo::exists(marker), qPrintable(explain));
                QVERIFY2(r.err.contains(QStringLiteral("Библиотека fbclient.dll не найдена")), qPrintable(explain));
            }
            return;
        }
        if (change == Change::Own) {
            // Past every check, to the next stop.
            QVERIFY2(r.err.contains(QStringLiteral("Библиотека fbclient.dll не найдена")), qPrintable(explain));
            // The copy of the site-wide file went as far as the stop; a first start that stops
            // takes it back, so the next start copies the administrator's file again.
            if (subject == Subject::SiteWide)
                QVERIFY(!QFileInfo::exists(userSettings));
            return;
        }
        QVERIFY2(r.err.contains(what), qPrintable(explain));
        const QString native = QDir::toNativeSeparators(fault);
        QVERIFY2(r.err.contains(QStringLiteral(": %1 — ").arg(native)), qPrintable(explain));
        if (change == Change::OtherOwner)
            QVERIFY2(r.err.contains(QStringLiteral("принадлежит другому пользователю (владелец NT AUTHORITY\\ANONYMOUS LOGON (S-1-5-7)"))
                         && r.err.contains(QStringLiteral("icacls \"%1\" /setowner *S-1-5-32-544").arg(native)),
                     qPrintable(explain));
        else
            QVERIFY2(r.err.contains(QStringLiteral("изменять могут также: Everyone (S-1-1-0)"))
                         && r.err.contains(QStringLiteral("icacls \"%1\" /remove:g *S-1-1-0").arg(native)),
                     qPrintable(explain));
        QVERIFY2(r.err.contains(QStringLiteral("icacls \"%1\" /inheritance:r /grant:r *S-1-5-18:").arg(native)), qPrintable(explain));
        if (subject == Subject::SiteWide) {
            QVERIFY(!QFileInfo::exists(userSettings)); // nothing was copied
        } else {
            QFile ini(settings);
            QVERIFY(ini.open(QIODevice::ReadOnly));
            QCOMPARE(ini.readAll(), settingsText);
            QVERIFY(!QFileInfo::exists(site + QStringLiteral("/settings.ini.lock")));
        }
    }

    // The window: the same stop, as an error box naming the folder and who else may change
    // it, the icacls commands in its details.
    void windowShowsTheBox()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        WriteAll(dir.filePath(QStringLiteral("settings.ini")), "[main]\r\ninterface=\r\n");
        QVERIFY(Change_(dir.path(), Change::OthersWrite, true));
        ModalAnswerer answerer;
        TForm1 form(KeyVariant::EightByte,
                    LocateSite(dir.path() + QLatin1Char('/'), ProgramName(KeyVariant::EightByte), QString()));
        form.FormCreate();
        QVERIFY(form.startupStopped());
        QCOMPARE(answerer.boxes.size(), 1);
        const SeenBox &box = answerer.boxes.first();
        const QString native = QDir::toNativeSeparators(dir.path());
        QCOMPARE(box.icon, QMessageBox::Critical);
        QCOMPARE(box.caption, QStringLiteral("Ошибка"));
        QVERIFY2(box.text.startsWith(QStringLiteral("Папка настроек %1 не используется: %1 — в папку могут писать другие "
                                                    "пользователи (владелец ").arg(native)),
                 qPrintable(box.text));
        QVERIFY2(box.text.endsWith(QStringLiteral("изменять могут также: Everyone (S-1-1-0)). Приложение будет закрыто.")),
                 qPrintable(box.text));
        QVERIFY2(box.detail.contains(QStringLiteral("icacls \"%1\" /remove:g *S-1-1-0").arg(native)), qPrintable(box.detail));
        QVERIFY(!QFileInfo::exists(dir.filePath(QStringLiteral("settings.ini.lock"))));
    }
};

QTEST_MAIN(TestWinSiteTrust)
#include "tst_win_site_trust.moc"
