// Who may change a file or folder, judged from its owner and access list as a security
// descriptor holds them, written here in SDDL: the trusted owners, the entries that count and
// those that do not (deny, inherit-only, the creator's), and the rights that are a change.
#include "base/access_list_win.h"

#include <QTest>
#include <sddl.h>

// Registering AccessRole as a metatype is what lets judge_data use it as a column type and judge
// read it back with QFETCH.
Q_DECLARE_METATYPE(AccessRole)

class TestWinFileTrust : public QObject {
    Q_OBJECT
private slots:
    // Each row is one security descriptor in SDDL, whether it describes a folder, the role the
    // path plays, and the SIDs expected at fault.
    void judge_data()
    {
        QTest::addColumn<QString>("sddl"); // %U: the user the test runs as
        QTest::addColumn<bool>("folder");
        QTest::addColumn<AccessRole>("role");
        QTest::addColumn<QStringList>("writers"); // the SIDs at fault, the owner first; none: trusted
        // Every row uses one of these two roles.
        const AccessRole entry = AccessRole::Entry, onTheWay = AccessRole::FolderOnTheWay;
        // The %1 in the TrustedInstaller row is replaced by this SID, both as the owner and in its
        // entry.
        const QString ti = QStringLiteral("S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464");

        // The P flag makes the list protected. Only SYSTEM, Administrators and the user hold
        // rights, so no writer is expected.
        QTest::newRow("the user's own private list") << QStringLiteral("O:%UD:P(A;;FA;;;SY)(A;;FA;;;BA)(A;;FA;;;%U)") << false
                                                     << entry << QStringList();
        // No list at all, as a NULL DACL gives (Wine reads "D:NO_ACCESS_CONTROL" as an empty list).
        QTest::newRow("a NULL list") << QStringLiteral("O:%U") << false << entry
                                     << QStringList{QStringLiteral("S-1-1-0")};
        // The owner is the user, so the only SID expected is Everyone's, for its write entry.
        QTest::newRow("Everyone: write") << QStringLiteral("O:%UD:(A;;FA;;;%U)(A;;FW;;;WD)") << false << entry
                                         << QStringList{QStringLiteral("S-1-1-0")};
        // Everyone's read-and-execute mask does not count as a change, so the folder stays
        // trusted.
        QTest::newRow("Everyone: read and execute (Wine's 0755)")
            << QStringLiteral("O:%UD:(A;OICI;FA;;;SY)(A;OICI;FA;;;%U)(A;OICI;0x1200a9;;;WD)") << true << entry << QStringList();
        // Entries marked ID (inherited) still count. Users' read-and-execute passes, while
        // Authenticated Users' modify is flagged.
        QTest::newRow("Authenticated Users: modify, inherited (a folder made under C:\\)")
            << QStringLiteral("O:BAD:AI(A;OICIID;FA;;;BA)(A;OICIID;FA;;;SY)(A;OICIID;0x1200a9;;;BU)(A;OICIID;0x1301bf;;;AU)")
            << true << entry << QStringList{QStringLiteral("S-1-5-11")};
        // The deny entry for Everyone comes first, yet Users' modify is still expected among the
        // writers.
        QTest::newRow("a deny entry does not take back another's allow")
            << QStringLiteral("O:%UD:(D;;FA;;;WD)(A;;FA;;;%U)(A;;0x1301bf;;;BU)") << false << entry
            << QStringList{QStringLiteral("S-1-5-32-545")};
        QTest::newRow("SYSTEM as owner") << QStringLiteral("O:SYD:(A;;FA;;;SY)(A;;FR;;;WD)") << false << entry << QStringList();
        QTest::newRow("Administrators as owner") << QStringLiteral("O:BAD:(A;;FA;;;BA)(A;;0x1200a9;;;BU)") << false << entry
                                                 << QStringList();
        QTest::newRow("TrustedInstaller as owner") << QStringLiteral("O:%1D:(A;;FA;;;%1)(A;;FA;;;SY)").arg(ti) << false
                                                   << entry << QStringList();
        // An owner that is not trusted is at fault even with no entry of its own, because judge
        // puts it first.
        QTest::newRow("another user as owner, nobody else may write")
            << QStringLiteral("O:S-1-5-21-1-2-3-1001D:(A;;FA;;;%U)") << false << entry
            << QStringList{QStringLiteral("S-1-5-21-1-2-3-1001")};
        // The owner also holds an allow entry. judge removes the duplicate, so it appears once.
        QTest::newRow("another user as owner, with an entry of its own")
            << QStringLiteral("O:S-1-5-21-1-2-3-1001D:(A;;FA;;;S-1-5-21-1-2-3-1001)(A;;FA;;;%U)") << false << entry
            << QStringList{QStringLiteral("S-1-5-21-1-2-3-1001")};
        // Inherit-only entries and the creator-owner entries, including the one without IO, are
        // all expected not to count.
        QTest::newRow("inherit-only and creator-owner entries apply to children only")
            << QStringLiteral("O:%UD:(A;;FA;;;%U)(A;OICIIO;GA;;;BU)(A;OICIIO;GA;;;CO)(A;OICI;GA;;;CO)") << true << entry
            << QStringList();
        // A generic write right still counts, so Interactive (S-1-5-4) is flagged.
        QTest::newRow("generic write, mapped") << QStringLiteral("O:%UD:(A;;FA;;;%U)(A;;GW;;;IU)") << false << entry
                                               << QStringList{QStringLiteral("S-1-5-4")};
        QTest::newRow("generic all for another user") << QStringLiteral("O:%UD:(A;;GA;;;S-1-5-21-1-2-3-1002)") << false
                                                      << entry << QStringList{QStringLiteral("S-1-5-21-1-2-3-1002")};
        // Granting only the right to change the access list is enough to be a writer.
        QTest::newRow("change the rights only") << QStringLiteral("O:%UD:(A;;FA;;;%U)(A;;0x1200a9;;;BU)(A;;WD;;;AU)") << false
                                                << entry << QStringList{QStringLiteral("S-1-5-11")};
        // The same mask is flagged on a folder, whether it is asked for or on the way, and passes
        // on a file (the next two rows).
        QTest::newRow("delete-child on the folder asked for") << QStringLiteral("O:%UD:(A;;FA;;;%U)(A;;0x1200e9;;;BU)") << true
                                                             << entry << QStringList{QStringLiteral("S-1-5-32-545")};
        QTest::newRow("delete-child on a folder on the way") << QStringLiteral("O:%UD:(A;;FA;;;%U)(A;;0x1200e9;;;BU)") << true
                                                            << onTheWay << QStringList{QStringLiteral("S-1-5-32-545")};
        QTest::newRow("delete-child means nothing on a file") << QStringLiteral("O:%UD:(A;;FA;;;%U)(A;;0x1200e9;;;BU)") << false
                                                             << entry << QStringList();
        // The drive's root: every signed-in user may make folders in it, and nobody else may
        // remove or rename what is there.
        const QString root = QStringLiteral("O:SYD:(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)(A;OICI;0x1200a9;;;BU)"
                                            "(A;OICIIO;0x1301bf;;;AU)(A;;0x4;;;AU)");
        // The same root descriptor gives opposite verdicts by role. On the way it is trusted;
        // asked for, Authenticated Users are flagged.
        QTest::newRow("the drive's root, on the way") << root << true << onTheWay << QStringList();
        QTest::newRow("the drive's root, asked for") << root << true << entry << QStringList{QStringLiteral("S-1-5-11")};
        // On a folder on the way, Everyone's modify is still flagged.
        QTest::newRow("Everyone: modify, on the way (Wine's 0777)")
            << QStringLiteral("O:%UD:(A;OICI;FA;;;%U)(A;OICI;0x1301ff;;;WD)") << true << onTheWay
            << QStringList{QStringLiteral("S-1-1-0")};
    }
    // Runs one row: it puts in the current user's SID, builds the descriptor, judges it and frees
    // it before comparing.
    void judge()
    {
        QFETCH(QString, sddl);
        QFETCH(bool, folder);
        QFETCH(AccessRole, role);
        QFETCH(QStringList, writers);
        const PSID user = CurrentUserSid();
        QVERIFY(user);
        // Every %U in the row is replaced, not just the first.
        sddl.replace(QStringLiteral("%U"), SidText(user));
        PSECURITY_DESCRIPTOR sd = nullptr;
        QVERIFY2(::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.toStdWString().c_str(), SDDL_REVISION_1, &sd, nullptr),
                 qPrintable(sddl));
        const AccessVerdict v = JudgeSecurityDescriptor(sd, user, folder, role);
        ::LocalFree(sd);
        // The found list is built as the untrusted owner first, then the writers. Duplicates are
        // dropped, so an owner that is also a writer counts once.
        QStringList found = v.writerSids;
        if (!v.ownerTrusted)
            found.prepend(v.ownerSid);
        found.removeDuplicates();
        QCOMPARE(found, writers);
        // trusted() must agree with an empty expected list, so it is checked against the same
        // SIDs.
        QCOMPARE(v.trusted(), writers.isEmpty());
        // The fixed reason text is checked only when the owner itself is untrusted.
        if (!v.ownerTrusted)
            QCOMPARE(v.reason, QStringLiteral("принадлежит другому пользователю"));
    }
};

// The test needs no widgets, so it runs without a GUI application.
QTEST_GUILESS_MAIN(TestWinFileTrust)
#include "tst_win_file_trust.moc"
