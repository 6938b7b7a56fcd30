// settings.ini: reading and writing single keys, in memory and on disk, the same on Linux and
// Windows (the file faults that only Linux can stage are in tst_settings_ini_file).
#include "base/movrel_error.h"
#include "site/settings_ini.h"

#include "support/file_bytes.h"

#include <QDir>
#include <QHash>
#include <QTemporaryDir>
#include <QTest>

#ifdef Q_OS_WIN
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>
#endif

namespace {
// Windows code page 1251 bytes of a few words, spelled out so that the test does not lean on
// the converter it checks.
QByteArray Cp1251(const char *utf8)
{
    // Built once, on the first call; the keys are the UTF-8 spellings that callers pass in, so a
    // lookup compares decoded text rather than raw bytes.
    static const QHash<QString, QByteArray> bytes{
        {QString::fromUtf8("Доступ"), QByteArray("\xC4\xEE\xF1\xF2\xF3\xEF")},
        {QString::fromUtf8("Ёж"), QByteArray("\xA8\xE6")},
    };
    // A word missing from the table yields an empty QByteArray, which would quietly drop bytes
    // from the content a row builds rather than fail.
    return bytes.value(QString::fromUtf8(utf8));
}

#ifdef Q_OS_WIN
// The file's owner and access list in SDDL; empty when they cannot be read.
QString AccessList(const QString &path, SECURITY_INFORMATION which = OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION)
{
    // The Windows calls take a wide string with backslash separators, so the Qt path is converted
    // before use.
    const std::wstring native = QDir::toNativeSeparators(path).toStdWString();
    PSECURITY_DESCRIPTOR sd = nullptr;
    // Only the parts named in `which` are fetched; the descriptor is allocated by the system and
    // must be given back with LocalFree.
    if (GetNamedSecurityInfoW(native.c_str(), SE_FILE_OBJECT, which, nullptr, nullptr, nullptr, nullptr, &sd) != ERROR_SUCCESS)
        return QString();
    wchar_t *text = nullptr;
    QString result;
    // The text is limited to the same `which`, so a call with OWNER_SECURITY_INFORMATION alone
    // returns only the "O:..." part, which SetAccessList relies on.
    if (ConvertSecurityDescriptorToStringSecurityDescriptorW(sd, SDDL_REVISION_1, which, &text, nullptr))
        result = QString::fromWCharArray(text);
    // Both buffers are released on every path past the early return, whether or not the conversion
    // succeeded.
    LocalFree(text);
    LocalFree(sd);
    return result;
}

// Gives the file the protected access list `sddl` ("D:P(...)"); "%1" stands for its owner.
bool SetAccessList(const QString &path, const QString &sddl)
{
    // With the owner alone the text starts with "O:", so mid(2) leaves the bare SID that replaces
    // "%1", e.g. "D:P(A;;FA;;;SY)(A;;FA;;;%1)" gets the owner as its second entry.
    const QString ownerText = AccessList(path, OWNER_SECURITY_INFORMATION); // "O:S-1-5-..."
    const std::wstring text = sddl.arg(ownerText.mid(2)).toStdWString();
    PSECURITY_DESCRIPTOR sd = nullptr;
    // The empty check comes first, so an unreadable owner ends here before a string with an empty
    // SID is converted.
    if (ownerText.isEmpty() || !ConvertStringSecurityDescriptorToSecurityDescriptorW(text.c_str(), SDDL_REVISION_1, &sd, nullptr))
        return false;
    BOOL present = FALSE, defaulted = FALSE;
    PACL dacl = nullptr;
    // `dacl` points into `sd`, so `sd` must stay alive until SetNamedSecurityInfoW has returned;
    // it is freed only after.
    GetSecurityDescriptorDacl(sd, &present, &dacl, &defaulted);
    std::wstring native = QDir::toNativeSeparators(path).toStdWString();
    // Only the DACL is written, marked protected so that inheritable entries of the folder are not
    // merged in; the owner and group arguments stay null and are left unchanged.
    const DWORD rc = SetNamedSecurityInfoW(native.data(), SE_FILE_OBJECT,
                                           DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr,
                                           nullptr, dacl, nullptr);
    LocalFree(sd);
    return rc == ERROR_SUCCESS;
}
#endif
} // namespace

// Each data function feeds rows to the slot of the same name without the suffix; the pure
// functions IniValue and IniWithValue are tested on byte arrays, the rest on files in a temporary
// folder.
class TestSettingsIni : public QObject {
    Q_OBJECT
private slots:
    void read_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("section");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("expected");
        const QString d = "<default>";
        // `d` marks "key not found"; it differs from "", as the row for an empty value shows.
        QTest::newRow("windows path, CRLF") << QByteArray("[main]\r\nDB_path=C:\\Access\\DB\r\n") << "main" << "DB_path"
                                            << "C:\\Access\\DB";
        QTest::newRow("capture device name")
            << QByteArray("[main]\r\ninterface=\\Device\\NPF_{6A1B2C3D-0000-4E5F-9A8B-112233445566}\r\n") << "main"
            << "interface" << "\\Device\\NPF_{6A1B2C3D-0000-4E5F-9A8B-112233445566}";
        QTest::newRow("server path") << QByteArray("[main]\nDB_path=localhost:/srv/db\n") << "main" << "DB_path"
                                     << "localhost:/srv/db";
        QTest::newRow("missing key") << QByteArray("[main]\ninterface=eth0\n") << "main" << "DB_pass" << d;
        QTest::newRow("missing section") << QByteArray("[other]\nDB_pass=x\n") << "main" << "DB_pass" << d;
        QTest::newRow("empty file") << QByteArray() << "main" << "DB_pass" << d;
        QTest::newRow("empty value is not missing") << QByteArray("[main]\nDB_pass=\n") << "main" << "DB_pass" << "";
        // Blanks, tabs included, are trimmed around the section name, the key and the value.
        QTest::newRow("blanks around") << QByteArray("[ main ]\n  DB_pass =  s3cret \t\n") << "main" << "DB_pass"
                                       << "s3cret";
        QTest::newRow("names ignore case") << QByteArray("[MAIN]\ndb_PATH=/x\n") << "main" << "DB_path" << "/x";
        QTest::newRow("key of another section")
            << QByteArray("[other]\nDB_path=/wrong\n[main]\ninterface=eth0\n") << "main" << "DB_path" << d;
        QTest::newRow("comment lines") << QByteArray("[main]\n;DB_path=/no\n# DB_path=/no\nDB_path=/yes\n") << "main"
                                       << "DB_path" << "/yes";
        // Of duplicate keys the first wins: "k=1" is read, "k=2" is never reached.
        QTest::newRow("first of two keys") << QByteArray("[main]\nk=1\nk=2\n") << "main" << "k" << "1";
        // Only the first [main] section is searched, so "k" in the second one reads as missing.
        QTest::newRow("first of two sections") << QByteArray("[main]\na=1\n[main]\nk=2\n") << "main" << "k" << d;
        // The value runs from the first '=' to the line end; a later '=' or ';' is part of it, not
        // a comment.
        QTest::newRow("equals sign in value") << QByteArray("[main]\nDB_pass=a=b;c\n") << "main" << "DB_pass"
                                              << "a=b;c";
        QTest::newRow("quotes stay") << QByteArray("[main]\nDB_pass=\"x y\"\n") << "main" << "DB_pass" << "\"x y\"";
        QTest::newRow("no final line end") << QByteArray("[main]\r\nDB_pass=pw") << "main" << "DB_pass" << "pw";
        QTest::newRow("utf-8 cyrillic") << QByteArray("[main]\nDB_path=/home/оператор/DB\n") << "main" << "DB_path"
                                        << QString::fromUtf8("/home/оператор/DB");
        // These bytes are not valid UTF-8, and the expected value shows them read as code page
        // 1251.
        QTest::newRow("windows code page") << (QByteArray("[main]\r\nDB_path=C:\\") + Cp1251("Доступ") + "\\DB\r\n")
                                           << "main" << "DB_path" << QString::fromUtf8("C:\\Доступ\\DB");
        QTest::newRow("byte order mark") << QByteArray("\xEF\xBB\xBF[main]\nk=v\n") << "main" << "k" << "v";
        // A lone CR ends a line just as LF or CRLF does.
        QTest::newRow("old mac line ends") << QByteArray("[main]\rk=v\r") << "main" << "k" << "v";
    }
    void read()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, section);
        QFETCH(QString, key);
        QFETCH(QString, expected);
        // The fallback passed here is the same text as `d`, so a missing key compares equal to
        // those rows.
        QCOMPARE(IniValue(content, section, key, "<default>"), expected);
    }

    void write_data()
    {
        QTest::addColumn<QByteArray>("before");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QByteArray>("after");
        // Empty input gets a new [main] section with LF line ends.
        QTest::newRow("new file") << QByteArray() << "interface" << "enp3s0" << QByteArray("[main]\ninterface=enp3s0\n");
        // Only the value after '=' changes; the comment, the other key and the CRLF ends stay byte
        // for byte.
        QTest::newRow("replace, CRLF and other keys kept")
            << QByteArray("; written by hand\r\n[main]\r\ninterface=old\r\nDB_path=C:\\Access\\DB\r\n") << "interface"
            << "\\Device\\NPF_{AB}"
            << QByteArray("; written by hand\r\n[main]\r\ninterface=\\Device\\NPF_{AB}\r\nDB_path=C:\\Access\\DB\r\n");
        // A new key goes right after the section's last key, ahead of the comment and blank line
        // that precede the next section.
        QTest::newRow("add key before next section")
            << QByteArray("[main]\ninterface=eth0\n; comment\n\n[other]\nDB_path=/o\n") << "DB_path" << "/opt/app/DB"
            << QByteArray("[main]\ninterface=eth0\nDB_path=/opt/app/DB\n; comment\n\n[other]\nDB_path=/o\n");
        // An added line takes the file's line end, CRLF here.
        QTest::newRow("add key to empty section, CRLF")
            << QByteArray("[main]\r\n[x]\r\n") << "DB_path" << "" << QByteArray("[main]\r\nDB_path=\r\n[x]\r\n");
        // A last line without an end first gets the file's line end, then the new [main] section
        // is appended.
        QTest::newRow("add section after last line without end")
            << QByteArray("[other]\r\na=1") << "interface" << "lo" << QByteArray("[other]\r\na=1\r\n[main]\r\ninterface=lo\r\n");
        QTest::newRow("add key to last line without end")
            << QByteArray("[main]\na=1") << "b" << "2" << QByteArray("[main]\na=1\nb=2\n");
        // The key's spelling and the space before '=' are kept; the old blank after '=' goes with
        // the old value, giving "Interface =new".
        QTest::newRow("key keeps its spelling") << QByteArray("[MAIN]\nInterface = old\n") << "interface" << "new"
                                                << QByteArray("[MAIN]\nInterface =new\n");
        QTest::newRow("empty value") << QByteArray("[main]\nDB_path=/x\n") << "DB_path" << ""
                                     << QByteArray("[main]\nDB_path=\n");
        QTest::newRow("only the first of two keys")
            << QByteArray("[main]\nk=1\nk=2\n") << "k" << "3" << QByteArray("[main]\nk=3\nk=2\n");
        QTest::newRow("key of another section untouched")
            << QByteArray("[other]\nk=1\n") << "k" << "2" << QByteArray("[other]\nk=1\n[main]\nk=2\n");
        // A file already holding code page bytes gets the new value in the same code page; a file
        // without them gets UTF-8, as the next row shows.
        QTest::newRow("windows code page kept")
            << (QByteArray("[main]\r\nnote=") + Cp1251("Ёж") + "\r\n") << "DB_path"
            << QString::fromUtf8("C:\\Доступ\\DB")
            << (QByteArray("[main]\r\nnote=") + Cp1251("Ёж") + "\r\nDB_path=C:\\" + Cp1251("Доступ") + "\\DB\r\n");
        QTest::newRow("utf-8 value") << QByteArray("[main]\n") << "DB_path" << QString::fromUtf8("/home/оператор/DB")
                                     << QByteArray("[main]\nDB_path=/home/оператор/DB\n");
    }
    void write()
    {
        QFETCH(QByteArray, before);
        QFETCH(QString, key);
        QFETCH(QString, value);
        QFETCH(QByteArray, after);
        // Besides the exact bytes, the written value must read back through IniValue, so writer
        // and reader agree.
        const QByteArray got = IniWithValue(before, "main", key, value);
        QCOMPARE(got, after);
        QCOMPARE(IniValue(got, "main", key, "<default>"), value);
    }

    void lineBreakInValueRefused()
    {
        // The line break would add a second key, DB_pass=x, so the value is refused with
        // MovrelError instead of written.
        QVERIFY_THROWS_EXCEPTION(MovrelError, IniWithValue("[main]\n", "main", "interface", "eth0\nDB_pass=x"));
    }

    // A file a Windows editor saved in the code page: read from disk, written back with a new
    // key, its old bytes kept.
    void codePageFileOnDisk()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("settings.ini");
        const QByteArray old = "[main]\r\nDB_path=C:\\" + Cp1251("Доступ") + "\\DB\r\n";
        QVERIFY(WriteAll(path, old));
        // ReadSetting decodes the code page bytes from disk just as IniValue does in memory.
        QCOMPARE(ReadSetting(path, "main", "DB_path", "-"), QString::fromUtf8("C:\\Доступ\\DB"));
        WriteSetting(path, "main", "interface", QString::fromUtf8("Ёж"));
        // The new key is appended with CRLF and in code page 1251, after the untouched old bytes.
        QCOMPARE(ReadAll(path), old + "interface=" + Cp1251("Ёж") + "\r\n");
    }

    void missingFileReadsDefault()
    {
        QTemporaryDir dir;
        // A missing file is no error for a read: the given default comes back.
        QCOMPARE(ReadSetting(dir.filePath("settings.ini"), "main", "DB_pass", "pw"), QString("pw"));
    }

    // Every call reads the file anew, so an edit made between two writes survives.
    void handEditBetweenWritesKept()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("settings.ini");
        // The first write creates the file, which then gets a line added by hand below.
        WriteSetting(path, "main", "interface", "a");
        WriteAll(path, ReadAll(path) + "DB_pass=typed\n");
        // This write must start from the file as it now is; writing from content held since the
        // first call would lose DB_pass.
        WriteSetting(path, "main", "interface", "b");
        QCOMPARE(ReadSetting(path, "main", "DB_pass", "-"), QString("typed"));
        QCOMPARE(ReadSetting(path, "main", "interface", "-"), QString("b"));
    }

    void unwritableRaises_data()
    {
        QTest::addColumn<QString>("relative");
        QTest::newRow("folder missing") << "no/such/folder/settings.ini";
        QTest::newRow("path is a folder") << "settings.ini";
    }
    void unwritableRaises()
    {
        QFETCH(QString, relative);
        QTemporaryDir dir;
        // "settings.ini" is made a folder, so one row fails on the missing parent folders and the
        // other because the path is a folder.
        QVERIFY(QDir(dir.path()).mkdir("settings.ini"));
        try {
            WriteSetting(dir.filePath(relative), "main", "DB_path", "");
            QFAIL("no error");
        } catch (const MovrelError &e) {
            // The error text must name the path, checked through its relative part.
            QVERIFY2(e.text().contains(relative), qPrintable(e.text()));
        }
    }

    // A refused write leaves the old file as it was.
    void refusedWriteLeavesOldFile()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("settings.ini");
        WriteAll(path, "[main]\ninterface=eth0\n");
        // The CRLF inside the value is refused before the file is touched.
        QVERIFY_THROWS_EXCEPTION(MovrelError, WriteSetting(path, "main", "interface", "x\r\ny"));
        QCOMPARE(ReadAll(path), QByteArray("[main]\ninterface=eth0\n"));
    }

#ifdef Q_OS_WIN
    // A rewrite keeps the file's own access list, whatever its folder gives a new file.
    void rewriteKeepsAccessList_data()
    {
        QTest::addColumn<QString>("sddl");
        // Full access for SYSTEM and for the owner that SetAccessList puts in for "%1"; the second
        // row also lets Everyone read.
        QTest::newRow("the owner alone") << "D:P(A;;FA;;;SY)(A;;FA;;;%1)";
        QTest::newRow("others may read") << "D:P(A;;FA;;;SY)(A;;FA;;;%1)(A;;FR;;;WD)";
    }
    void rewriteKeepsAccessList()
    {
        QFETCH(QString, sddl);
        QTemporaryDir dir;
        const QString path = dir.filePath("settings.ini");
        WriteAll(path, "[main]\r\ninterface=eth0\r\n");
        QVERIFY(SetAccessList(path, sddl));
        const QString before = AccessList(path);
        QVERIFY(!before.isEmpty());
        // The new value has to land without the folder's default access list replacing the one set
        // above.
        WriteSetting(path, "main", "interface", "eth1");
        QCOMPARE(ReadAll(path), QByteArray("[main]\r\ninterface=eth1\r\n"));
        QCOMPARE(AccessList(path), before);
        // Only settings.ini is listed, so nothing else is left beside it after the rewrite.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{"settings.ini"}); // no temporary file left
    }
#endif
};

// No GUI application object is created; these tests need only strings and files.
QTEST_GUILESS_MAIN(TestSettingsIni)
#include "tst_settings_ini.moc"
