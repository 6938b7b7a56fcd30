// The Firebird layer against a real embedded database in a temporary folder.
#include "db/database.h"
#include "db/statement.h"
#include "db/named_parameters.h"
#include "db/transaction.h"
#include "support/fb_test_db.h"

#include <QTest>

namespace {
// Every connection in these tests attaches with these credentials.
const QString kUser = QStringLiteral("SYSDBA");
const QString kPass = QStringLiteral("masterkey");
// These are codes checked through FbError::hasCode; lockConflictUnderNowait accepts either of the
// first two.
constexpr long kLockConflict = 335544345;
constexpr long kUpdateConflict = 335544451;
constexpr long kStringTruncation = 335544914;
} // namespace

// Every test shares the one database file in m_db, so each uses its own id prefix or range (CUR,
// LOCK, KEEP, GONE, 1000+, 5000+) to keep its rows apart; m_db itself is used only for setup and
// for reading results back.
class TestFbClient : public QObject {
    Q_OBJECT
private slots:
    // RewriteNamedParameters turns each :name outside literals, quoted identifiers and comments
    // into ?, and collects the names in order of appearance.
    void rewrite_data()
    {
        QTest::addColumn<QString>("sql");
        QTest::addColumn<QString>("positional");
        QTest::addColumn<QStringList>("names");
        QTest::newRow("none") << "SELECT id,ip FROM fb_dvs ORDER by id" << "SELECT id,ip FROM fb_dvs ORDER by id"
                              << QStringList();
        QTest::newRow("two") << "SELECT * FROM fb_evn WHERE dt=:dt AND dvs=:dvs"
                             << "SELECT * FROM fb_evn WHERE dt=? AND dvs=?" << QStringList{"dt", "dvs"};
        // A repeated name is listed once per occurrence, so x takes two positional slots.
        QTest::newRow("repeat") << "SELECT 1 FROM t WHERE a=:x OR b=:x OR c=:y" << "SELECT 1 FROM t WHERE a=? OR b=? OR c=?"
                                << QStringList{"x", "x", "y"};
        // A name may hold letters, digits, _ and $, and a comma or a closing parenthesis ends it.
        QTest::newRow("name ends at comma") << "VALUES(:a,:b_2,:c$)" << "VALUES(?,?,?)"
                                            << QStringList{"a", "b_2", "c$"};
        QTest::newRow("in literal") << "SELECT ':no' FROM t WHERE a=:yes" << "SELECT ':no' FROM t WHERE a=?"
                                    << QStringList{"yes"};
        // A doubled quote stays inside the literal, so :no is still skipped and only :yes after
        // the literal is rewritten.
        QTest::newRow("doubled quote") << "SELECT 'it''s :no' || :yes FROM t" << "SELECT 'it''s :no' || ? FROM t"
                                       << QStringList{"yes"};
        QTest::newRow("time in literal") << "WHERE dt > '2024-01-01 12:30:00' AND x=:p"
                                         << "WHERE dt > '2024-01-01 12:30:00' AND x=?" << QStringList{"p"};
        QTest::newRow("quoted identifier") << "SELECT \"a:b\" FROM t WHERE c=:c" << "SELECT \"a:b\" FROM t WHERE c=?"
                                           << QStringList{"c"};
        QTest::newRow("line comment") << "SELECT 1 -- :no\nFROM t WHERE a=:a" << "SELECT 1 -- :no\nFROM t WHERE a=?"
                                      << QStringList{"a"};
        QTest::newRow("block comment") << "SELECT /* :no\n:no */ :a FROM t" << "SELECT /* :no\n:no */ ? FROM t"
                                       << QStringList{"a"};
        // A single minus is an operator; only two minus signs start a line comment.
        QTest::newRow("minus is not a comment") << "SELECT :a-:b FROM t" << "SELECT ?-? FROM t" << QStringList{"a", "b"};
        // When a literal never closes, the rest of the text counts as inside it, so nothing is
        // rewritten and no names come back.
        QTest::newRow("unterminated literal") << "SELECT 'abc :x" << "SELECT 'abc :x" << QStringList();
        // A colon followed by a space or a digit does not start a parameter.
        QTest::newRow("colon without name") << "SELECT a : b, :1 FROM t" << "SELECT a : b, :1 FROM t" << QStringList();
        QTest::newRow("cyrillic literal") << QString::fromUtf8("WHERE usr='Иванов :и' AND id=:id")
                                          << QString::fromUtf8("WHERE usr='Иванов :и' AND id=?") << QStringList{"id"};
    }
    void rewrite()
    {
        QFETCH(QString, sql);
        QFETCH(QString, positional);
        QFETCH(QStringList, names);
        QStringList got;
        QCOMPARE(RewriteNamedParameters(sql, &got), positional);
        QCOMPARE(got, names);
    }

    // m_db is built as a member before this runs; if creating the database failed, every test
    // stops here.
    void initTestCase()
    {
        QVERIFY2(m_db.isValid(), qPrintable(m_db.errorString()));
    }

    void textRoundTrip_data()
    {
        QTest::addColumn<QString>("value");
        QTest::newRow("ascii") << "Smith J.";
        QTest::newRow("cyrillic") << QString::fromUtf8("Иванов И.И.");
        QTest::newRow("cyrillic 20 chars") << QString::fromUtf8("ЁЖЗИЙКЛМНОПРСТУФХЦЧШ");
        QTest::newRow("windows path") << "C:\\Access\\DB";
        QTest::newRow("empty") << "";
    }
    // Text goes to the database in WIN1251: one byte per Cyrillic letter, and it reads back equal.
    void textRoundTrip()
    {
        QFETCH(QString, value);
        // Adding the counter gives each data row its own id, so the inserts never collide.
        const qint64 id = 1000 + m_nextId++;
        FbDatabase db;
        db.connect(FbTestDb::clientLibrary(), m_db.path(), kUser, kPass);
        FbStatement ins(db, "INSERT INTO fb_key_h (id, uid, att, usr) VALUES (:id, :uid, :att, :usr)");
        ins.setInt64("id", id);
        ins.setText("uid", "001-00001");
        ins.setTimestamp("att", QDateTime(QDate(2024, 1, 1), QTime(0, 0)));
        ins.setText("usr", value);
        ins.execute();
        db.commit();

        FbStatement sel(db, "SELECT usr, OCTET_LENGTH(usr) FROM fb_key_h WHERE id=:id");
        sel.setInt64("id", id);
        QVERIFY(sel.firstRow());
        QCOMPARE(sel.text(0), value);
        // OCTET_LENGTH equals the character count, so the 20-letter Cyrillic row takes 20 bytes;
        // UTF-8 would need 40.
        QCOMPARE(sel.text(1).toInt(), value.size());
        QVERIFY(!sel.isNull(0)); // an empty text is not NULL
    }

    void numbersAndTimestamps_data()
    {
        QTest::addColumn<qint32>("evn");
        QTest::addColumn<qint64>("usr");
        QTest::addColumn<QDateTime>("dt");
        QTest::addColumn<QString>("dtText");
        // The timestamp text always has four fractional digits, so 999 ms reads as .9990 and whole
        // seconds read as .0000.
        QTest::newRow("ordinary") << 7 << qint64(42) << QDateTime(QDate(2024, 2, 29), QTime(13, 45, 7))
                                  << "2024-02-29 13:45:07.0000";
        QTest::newRow("milliseconds") << -1 << qint64(-5) << QDateTime(QDate(2023, 12, 31), QTime(23, 59, 59, 999))
                                      << "2023-12-31 23:59:59.9990";
        // This row exercises the qint32 minimum, the qint64 maximum and the date 1899-12-30.
        QTest::newRow("limits") << std::numeric_limits<qint32>::min() << std::numeric_limits<qint64>::max()
                                << QDateTime(QDate(1899, 12, 30), QTime(0, 0)) << "1899-12-30 00:00:00.0000";
        QTest::newRow("int64 min") << std::numeric_limits<qint32>::max() << std::numeric_limits<qint64>::min()
                                   << QDateTime(QDate(2000, 1, 1), QTime(0, 0, 1)) << "2000-01-01 00:00:01.0000";
    }
    void numbersAndTimestamps()
    {
        QFETCH(qint32, evn);
        QFETCH(qint64, usr);
        QFETCH(QDateTime, dt);
        QFETCH(QString, dtText);
        FbDatabase db;
        db.connect(FbTestDb::clientLibrary(), m_db.path(), kUser, kPass);
        // dvs is the data tag cut to 12 characters, such as "milliseconds" (12) or "ordinary" (8),
        // which keeps each row's lookup to its own insert.
        const QString dvs = QString::fromLatin1(QTest::currentDataTag()).left(12);
        // :usr appears twice, so the single setInt64 call fills both usr and ekey.
        FbStatement ins(db, "INSERT INTO fb_evn (dt, dvs, evn, usr, ekey) VALUES (:dt, :dvs, :evn, :usr, :usr)");
        ins.setTimestamp("dt", dt);
        ins.setText("dvs", dvs);
        ins.setInt32("evn", evn);
        ins.setInt64("usr", usr);
        ins.execute();
        db.commit();

        // Found again by the same typed parameters, and every column read as text.
        FbStatement sel(db, "SELECT dt, evn, usr, ekey FROM fb_evn WHERE dt=:dt AND dvs=:dvs");
        sel.setTimestamp("dt", dt);
        sel.setText("dvs", dvs);
        QVERIFY(sel.firstRow());
        QCOMPARE(sel.text(0), dtText);
        QCOMPARE(sel.text(1), QString::number(evn));
        QCOMPARE(sel.text(2), QString::number(usr));
        QCOMPARE(sel.text(3), QString::number(usr));
    }

    void nullReadsEmpty()
    {
        FbDatabase db;
        db.connect(FbTestDb::clientLibrary(), m_db.path(), kUser, kPass);
        FbStatement ins(db, "INSERT INTO fb_dvs (id, ip) VALUES (:id, :ip)");
        ins.setText("id", "NULLIP000001");
        ins.setNull("ip");
        ins.execute();
        FbStatement sel(db, "SELECT ip FROM fb_dvs WHERE id=:id");
        sel.setText("id", "NULLIP000001");
        QVERIFY(sel.firstRow());
        QVERIFY(sel.isNull(0));
        QCOMPARE(sel.text(0), QString());
        // The prepared statement is reused with a new value; a lookup that matches nothing makes
        // firstRow return false instead of throwing.
        sel.setText("id", "NO SUCH");
        QVERIFY(!sel.firstRow());
        db.commit();
    }

    // One prepared statement serves many runs and survives commits; the shared
    // transaction starts on demand and a commit ends it.
    void preparedOnceManyRunsAcrossCommits()
    {
        FbDatabase db;
        db.connect(FbTestDb::clientLibrary(), m_db.path(), kUser, kPass);
        // Connecting does not start a transaction; the first execute does.
        QVERIFY(!db.inTransaction());
        FbStatement ins(db, "INSERT INTO fb_key_h (id, uid, att, usr) VALUES (:id, :uid, :att, :usr)");
        FbStatement count(db, "SELECT COUNT(*) FROM fb_key_h WHERE uid=:uid");
        // uid cycles through 777-00000 to 777-00009, so 777-00003 is used for i = 3, 13, 23, 33
        // and 43, which gives the expected count of 5.
        for (int i = 0; i < 50; ++i) {
            ins.setInt64("id", 5000 + i);
            ins.setText("uid", "777-0000" + QString::number(i % 10));
            ins.setTimestamp("att", QDateTime(QDate(2024, 3, 1), QTime(0, 0)).addSecs(i));
            ins.setText("usr", QString::number(i));
            ins.execute();
            QVERIFY(db.inTransaction());
            // A commit at every multiple of 7, up to 49, ends the transaction while both prepared
            // statements stay usable for the next run.
            if (i % 7 == 0) {
                db.commit();
                QVERIFY(!db.inTransaction());
            }
        }
        count.setText("uid", "777-00003");
        QVERIFY(count.firstRow());
        QCOMPARE(count.text(0), QString("5"));
        db.commit();

        // A longer text than the first ones grows the parameter's room.
        FbStatement upd(db, "UPDATE fb_key_h SET usr=:usr WHERE id=:id");
        upd.setText("usr", "1");
        upd.setInt64("id", 5000);
        upd.execute();
        // The first value was one character; this one is 20 Cyrillic letters, so the parameter has
        // to grow after it was first bound.
        upd.setText("usr", QString::fromUtf8("ПетровПетровПетровПе"));
        upd.execute();
        db.commit();
        // The value is read through m_db's own connection, which shows the commit is visible to
        // others.
        QCOMPARE(m_db.value("SELECT usr FROM fb_key_h WHERE id=5000"), QString::fromUtf8("ПетровПетровПетровПе"));
    }

    void cursorWalksRows()
    {
        // The rows are inserted out of order through m_db, and ORDER BY puts them back in id
        // order.
        m_db.exec("INSERT INTO fb_dvs (id, ip) VALUES ('CUR000000002', 'C0A80105')");
        m_db.exec("INSERT INTO fb_dvs (id, ip) VALUES ('CUR000000001', NULL)");
        FbDatabase db;
        db.connect(FbTestDb::clientLibrary(), m_db.path(), kUser, kPass);
        FbStatement st(db, "SELECT id, ip FROM fb_dvs WHERE id STARTING WITH 'CUR' ORDER by id");
        st.open();
        QVERIFY(db.inTransaction());
        QStringList seen;
        while (st.fetch())
            seen << st.text(0) + "=" + st.text(1);
        st.close();
        // The NULL ip reads as an empty text after the equals sign.
        QCOMPARE(seen, (QStringList{"CUR000000001=", "CUR000000002=C0A80105"}));
        QVERIFY(db.inTransaction()); // reads never end it
    }

    void errors()
    {
        FbDatabase db;
        db.connect(FbTestDb::clientLibrary(), m_db.path(), kUser, kPass);

        // Constructing the statement does not throw for a missing table; the error comes from
        // open.
        FbStatement missing(db, "SELECT id FROM fb_nope");
        try {
            missing.open();
            QFAIL("no error for a missing table");
        } catch (const FbError &e) {
            // The engine names the table in upper case in its message.
            QVERIFY2(e.text().contains("FB_NOPE"), qPrintable(e.text()));
            QVERIFY(!e.codes().empty());
        }

        FbStatement tooLong(db, "INSERT INTO fb_dvs (id) VALUES (:id)");
        // Sixteen characters is longer than the twelve-character ids the other tests store.
        tooLong.setText("id", "0011223344556677");
        try {
            tooLong.execute();
            QFAIL("no error for a text longer than the column");
        } catch (const FbError &e) {
            QVERIFY2(e.text().contains("truncation"), qPrintable(e.text()));
            QVERIFY(e.hasCode(kStringTruncation));
        }

        // Setting a name the statement does not have throws at once.
        QVERIFY_THROWS_EXCEPTION(FbError, tooLong.setText("nope", "x"));
        FbStatement unbound(db, "SELECT 1 FROM rdb$database WHERE 1=:a");
        // A parameter that was never set makes execution throw.
        QVERIFY_THROWS_EXCEPTION(FbError, unbound.firstRow());
    }

    void lockConflictUnderNowait()
    {
        m_db.exec("INSERT INTO fb_dvs (id, ip) VALUES ('LOCK00000001', NULL)");
        FbDatabase first, second;
        first.connect(FbTestDb::clientLibrary(), m_db.path(), kUser, kPass);
        second.connect(FbTestDb::clientLibrary(), m_db.path(), kUser, kPass);
        FbStatement a(first, "UPDATE fb_dvs SET ip='01020304' WHERE id='LOCK00000001'");
        FbStatement b(second, "UPDATE fb_dvs SET ip='05060708' WHERE id='LOCK00000001'");
        // a leaves its update uncommitted, so it holds the row; b must fail with a conflict rather
        // than block, otherwise the test would hang.
        a.execute();
        try {
            b.execute();
            QFAIL("the second writer did not get a lock conflict");
        } catch (const FbError &e) {
            QVERIFY2(e.hasCode(kLockConflict) || e.hasCode(kUpdateConflict), qPrintable(e.text()));
        }
        first.commit();
    }

    void connectFailures()
    {
        FbDatabase db;
        // A client library path that does not exist throws and leaves the connection unconnected.
        QVERIFY_THROWS_EXCEPTION(FbError, db.connect("/nonexistent/libfbclient.so", m_db.path(), kUser, kPass));
        QVERIFY(!db.isConnected());
        try {
            // Attaching to a file in a missing folder throws, and the error names the file.
            db.connect(FbTestDb::clientLibrary(), m_db.folder() + "/missing/CBASE.FDB", kUser, kPass);
            QFAIL("attached to a missing file");
        } catch (const FbError &e) {
            QVERIFY2(e.text().contains("CBASE.FDB"), qPrintable(e.text()));
        }
        QVERIFY(!db.isConnected());
        // A statement can be built on an unconnected database; it is running it that throws.
        FbStatement st(db, "SELECT 1 FROM rdb$database");
        QVERIFY_THROWS_EXCEPTION(FbError, st.firstRow());
    }

    // Disconnecting keeps what was written: the program never rolls back.
    void disconnectKeepsWrites()
    {
        FbDatabase db;
        db.connect(FbTestDb::clientLibrary(), m_db.path(), kUser, kPass);
        FbStatement ins(db, "INSERT INTO fb_dvs (id, ip) VALUES (:id, NULL)");
        ins.setText("id", "KEEP00000001");
        ins.execute();
        // Nothing was committed before this disconnect, yet the row count below expects the insert
        // to be kept.
        db.disconnect();
        QCOMPARE(m_db.value("SELECT COUNT(*) FROM fb_dvs WHERE id='KEEP00000001'"), QString("1"));

        // The statement is prepared again on the next connection.
        db.connect(FbTestDb::clientLibrary(), m_db.path(), kUser, kPass);
        // ins was prepared on the earlier connection and is used again here without being rebuilt.
        ins.setText("id", "KEEP00000002");
        ins.execute();
        db.commit();
        QCOMPARE(m_db.value("SELECT COUNT(*) FROM fb_dvs WHERE id STARTING WITH 'KEEP'"), QString("2"));
    }

    // An administrator ends the attachment: the next call reports the connection gone, the
    // layer ends every handle of it at once, and from then on the connection is not
    // connected (nothing reconnects it) and nothing more goes to the engine for it.
    void endedAttachmentIsLetGo()
    {
        FbDatabase victim, admin;
        victim.connect(FbTestDb::clientLibrary(), m_db.path(), kUser, kPass);
        admin.connect(FbTestDb::clientLibrary(), m_db.path(), kUser, kPass);
        // CURRENT_CONNECTION gives this attachment's id, which admin then ends.
        FbStatement me(victim, "SELECT CURRENT_CONNECTION FROM RDB$DATABASE");
        QVERIFY(me.firstRow());
        const qint64 id = me.text(0).toLongLong();
        FbStatement ins(victim, "INSERT INTO fb_dvs (id, ip) VALUES (:id, NULL)");
        ins.setText("id", "GONE00000001");
        ins.execute(); // left pending in the shared transaction
        // An explicit transaction and an open cursor sit alongside the pending insert, so ending
        // the attachment affects every kind of handle.
        FbTransaction own(victim);
        FbStatement cursor(victim, "SELECT id FROM fb_dvs");
        cursor.open();
        QString error;
        QVERIFY2(EndAttachmentAndWait(admin, id, &error), qPrintable(error));

        ins.setText("id", "GONE00000002");
        try {
            ins.execute();
            QFAIL("no error on an ended attachment");
        } catch (const FbError &e) {
            // connectionLost is what sets this error apart from ordinary engine errors like the
            // one further down.
            QVERIFY2(e.connectionLost(), qPrintable(e.detail()));
        }
        QVERIFY(!victim.isConnected());
        QVERIFY(!victim.inTransaction());
        QVERIFY(!own.isActive());
        QVERIFY_THROWS_EXCEPTION(FbError, cursor.fetch());
        QVERIFY_THROWS_EXCEPTION(FbError, me.firstRow());
        // Starting a transaction on a connection that is gone throws.
        QVERIFY_THROWS_EXCEPTION(FbError, FbTransaction{victim});
        // commit, rollback and disconnect on the dead connection return without throwing; any
        // exception here would fail the test.
        victim.commit();
        victim.rollback();
        victim.disconnect();
        // The pending insert never reached the file, so no GONE rows exist.
        QCOMPARE(m_db.value("SELECT COUNT(*) FROM fb_dvs WHERE id STARTING WITH 'GONE'"), QString("0"));

        // Other errors leave the connection as it was.
        FbStatement missing(admin, "SELECT id FROM fb_nope");
        try {
            missing.open();
            QFAIL("no error for a missing table");
        } catch (const FbError &e) {
            QVERIFY(!e.connectionLost());
        }
        QVERIFY(admin.isConnected());
    }

private:
    // m_db is the one temporary database shared by all tests; its path and folder are used for
    // every connection.
    FbTestDb m_db;
    // This counter is only advanced by textRoundTrip to make its ids.
    int m_nextId = 0;
};

// The tests run without a GUI application object.
QTEST_GUILESS_MAIN(TestFbClient)
#include "tst_fb_client.moc"
