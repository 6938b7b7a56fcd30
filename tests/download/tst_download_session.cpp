// The download session against the controller simulator: the real window, real UDP on
// loopback (and real frames in private namespaces for MacMode). What the window ends up
// with is checked against an expectation computed here straight from the memory image.
#include "app/date_field.h"
#include "app/tform1.h"
#include "support/controller_sim_process.h"
#include "support/download_session_image.h"
#include "support/form_fixture.h"
#include "support/private_loopback_main.h"
#include "support/modal_answerer.h"

#include <QComboBox>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>
#include <optional>
#include <QTimer>
#include <QUdpSocket>


class TestDownloadSession : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        prepareSessionImage(m_dir, m_image, m_imagePath);
        if (QTest::currentTestFailed())
            return;
        m_expected = expectFromImage(m_image);
        QVERIFY(m_expected.events.size() > 1000);
        QCOMPARE(m_expected.earliest, QDate(2012, 2, 29));
        QCOMPARE(m_expected.latest, QDate(2029, 12, 31));
    }

    void completeSession()
    {
        ControllerSimProcess sim;
        QVERIFY2(sim.start({QStringLiteral("--image"), m_imagePath}), qPrintable(sim.errorText()));
        FormFixture fx;
        TForm1 &f = *fx.form;
        UseIpMode(f, kMac);
        ModalAnswerer answerer;

        CLICK_ON(f.controls().Button2);

        QCOMPARE(answerer.texts(), QStringList());
        CHECK_COMPLETED(f, m_expected);

        // A second session over the same memory gives the same lists, not twice as many.
        CLICK_ON(f.controls().Button2);
        QCOMPARE(answerer.texts(), QStringList());
        CHECK_COMPLETED(f, m_expected);
        const QStringList asked = readPagesAsked(sim);
        QCOMPARE(asked.size(), 2 * kPages);
        for (int i = 0; i < 2 * kPages; ++i)
            QCOMPARE(asked[i], QString::number(2 * (i % kPages)));
    }

    void resendAnswered()
    {
        ControllerSimProcess sim;
        QVERIFY2(sim.start({QStringLiteral("--image"), m_imagePath, QStringLiteral("--drop-first"),
                            QStringLiteral("1"), QStringLiteral("--drop-pages"), QStringLiteral("0,200")}),
                 qPrintable(sim.errorText()));
        FormFixture fx;
        TForm1 &f = *fx.form;
        f.setResponseWaitForTests(300);
        UseIpMode(f, kMac);
        ModalAnswerer answerer;

        CLICK_ON(f.controls().Button2);

        QCOMPARE(answerer.texts(), QStringList());
        CHECK_COMPLETED(f, m_expected);
        const QStringList asked = readPagesAsked(sim);
        QCOMPARE(asked.size(), kPages + 2);
        QCOMPARE(asked.count(QStringLiteral("0")), 2);
        QCOMPARE(asked.count(QStringLiteral("200")), 2);
    }

    // A controller that does not say which page it answers: page 2's first answer comes so
    // late that the resend has been answered and the next page asked for; page 4 itself is
    // never answered. The late answer is page 4's.
    void lateAnswerTakenAsNextPage()
    {
        ControllerSimProcess sim;
        QVERIFY2(sim.start({QStringLiteral("--image"), m_imagePath, QStringLiteral("--no-echo"), QStringLiteral("--late-ms"),
                            QStringLiteral("600"), QStringLiteral("--late-pages"), QStringLiteral("2"),
                            QStringLiteral("--late-first-only"), QStringLiteral("--silent-pages"),
                            QStringLiteral("4")}),
                 qPrintable(sim.errorText()));
        FormFixture fx;
        TForm1 &f = *fx.form;
        f.setResponseWaitForTests(400);
        UseIpMode(f, kMac);
        ModalAnswerer answerer;

        CLICK_ON(f.controls().Button2);

        QCOMPARE(answerer.texts(), QStringList());
        // Page addresses 2 and 4 are memory pages 1 and 2.
        QVERIFY(!keptRecords(pageOf(m_image, 1)).isEmpty());
        QVERIFY(keptRecords(pageOf(m_image, 1)) != keptRecords(pageOf(m_image, 2)));
        QStringList raw;
        for (int p = 0; p < kPages; ++p)
            raw << keptRecords(pageOf(m_image, p == 2 ? 1 : p));
        CHECK_COMPLETED(f, expectFromRaw(raw));
        QCOMPARE(readPagesAsked(sim).count(QStringLiteral("4")), 1);
    }

    void silentControllerAbortsOnPageZero()
    {
        std::optional<FormFixture> fx(std::in_place);
        TForm1 *f = fx->form.get();
        f->setResponseWaitForTests(200);
        UseIpMode(*f, kMac);
        // The list of an earlier session stays, and with it the buttons to load and export it;
        // the records it read go.
        const QStringList former{QStringLiteral("0F0101000000000000ABCDEF11020000")};
        DOWNLOAD_EVENT_LIST(*f, former, f->controls().edit1->currentText());
        QCOMPARE(f->Memo3(), former);
        ControllerSimProcess sim;
        QVERIFY2(sim.start({QStringLiteral("--image"), m_imagePath, QStringLiteral("--silent")}),
                 qPrintable(sim.errorText()));
        ModalAnswerer answerer;

        QElapsedTimer clock;
        clock.start();
        CLICK_ON(f->controls().Button2);
        const qint64 took = clock.elapsed();

        QCOMPARE(answerer.texts(), QStringList{kNoAnswer});
        QCOMPARE(answerer.boxes.first().caption, ApplicationTitle());
        QCOMPARE(answerer.boxes.first().icon, QMessageBox::NoIcon);
        QVERIFY2(took >= 400, qPrintable(QString::number(took)));
        QCOMPARE(f->controls().ProgressBar1->value(), 0);
        QCOMPARE(f->controls().ProgressBar2->value(), 0);
        QCOMPARE(f->controls().Label7->text(), QStringLiteral("0"));
        QCOMPARE(f->controls().PlannerDatePicker2->dateTime().date(), QDate::currentDate());
        QCOMPARE(f->controls().PlannerDatePicker3->dateTime().date(), QDate::currentDate());
        QVERIFY(f->Memo3().isEmpty());
        QCOMPARE(f->Memo1(), former);
        QVERIFY(f->controls().Button5->isEnabled());
        QVERIFY(f->controls().Button6->isEnabled());
        QVERIFY(f->controls().Button2->isEnabled());
        QVERIFY(!f->sessionRunning());

        // Without a former list (a window just started) nothing can be loaded or exported
        // afterwards.
        fx.reset();
        fx.emplace();
        f = fx->form.get();
        f->setResponseWaitForTests(200);
        UseIpMode(*f, kMac);
        answerer.clear();
        CLICK_ON(f->controls().Button2);
        QCOMPARE(answerer.texts(), QStringList{kNoAnswer});
        QVERIFY(!f->controls().Button5->isEnabled());
        QVERIFY(!f->controls().Button6->isEnabled());
        QVERIFY(f->controls().Button2->isEnabled());
        // Each session asked for page 0 twice, the request and one resend, and nothing more.
        QCOMPARE(readPagesAsked(sim), QStringList(4, QStringLiteral("0")));
    }

    // A memory with no record worth keeping, and one whose kept records make no valid time:
    // the session completes without a message, with nothing to load or export.
    void completedWithoutEvents_data()
    {
        QTest::addColumn<bool>("keepSome");
        QTest::newRow("nothing kept") << false;
        QTest::newRow("kept, none decodes") << true;
    }
    void completedWithoutEvents()
    {
        QFETCH(bool, keepSome);
        QByteArray image = ControllerSimProcess::generateImage(QStringLiteral("blank"));
        QCOMPARE(image.size(), kPages * kPageBytes);
        if (keepSome) {
            putRecord(image, 0, 0, "0F0001000000000000ABCDEF11020000");  // month 00
            putRecord(image, 77, 5, "0D021D0A0000000000ABCDEF11020000"); // 29 February 2013
        }
        const QString path = m_dir.filePath(QStringLiteral("no_events.bin"));
        {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(image);
        }
        FormFixture fx;
        TForm1 &f = *fx.form;
        UseIpMode(f, kMac);
        DOWNLOAD_EVENT_LIST(f, QStringList{QStringLiteral("0F0101000000000000ABCDEF11020000")}, f.controls().edit1->currentText()); // an earlier list goes
        ControllerSimProcess sim;
        QVERIFY2(sim.start({QStringLiteral("--image"), path}), qPrintable(sim.errorText()));
        ModalAnswerer answerer;

        CLICK_ON(f.controls().Button2);

        QCOMPARE(answerer.texts(), QStringList());
        QCOMPARE(f.Memo3().size(), keepSome ? 2 : 0);
        QVERIFY(f.Memo1().isEmpty());
        QCOMPARE(f.controls().Label7->text(), QStringLiteral("0"));
        QCOMPARE(f.controls().PlannerDatePicker2->dateTime().date(), QDate(2030, 12, 31));
        QCOMPARE(f.controls().PlannerDatePicker3->dateTime().date(), QDate(2000, 1, 1));
        QCOMPARE(f.controls().ProgressBar1->value(), 12286);
        if (keepSome)
            QCOMPARE(f.controls().ProgressBar2->value(), 1);
        QVERIFY(!f.controls().Button5->isEnabled());
        QVERIFY(!f.controls().Button6->isEnabled());
        QVERIFY(f.controls().Button2->isEnabled());
        QCOMPARE(readPagesAsked(sim).size(), kPages);
    }

    // A memory with a single record worth keeping: the record-check bar ends full, not busy,
    // and the next session over a full memory counts its lines as before.
    void oneRawRecord_data()
    {
        QTest::addColumn<QByteArray>("record");
        QTest::addColumn<int>("events");
        QTest::newRow("one event") << QByteArray("0F0101000000000000ABCDEF11020000") << 1;
        QTest::newRow("one record, month 00") << QByteArray("0F0001000000000000ABCDEF11020000") << 0;
    }
    void oneRawRecord()
    {
        QFETCH(QByteArray, record);
        QFETCH(int, events);
        QByteArray image = ControllerSimProcess::generateImage(QStringLiteral("blank"));
        QCOMPARE(image.size(), kPages * kPageBytes);
        putRecord(image, 3000, 17, record);
        const QString path = m_dir.filePath(QStringLiteral("one_record.bin"));
        {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(image);
        }
        const Expected expected = expectFromImage(image);
        QCOMPARE(expected.raw.size(), 1);
        QCOMPARE(expected.events.size(), events);
        ControllerSimProcess sim;
        QVERIFY2(sim.start({QStringLiteral("--image"), path}), qPrintable(sim.errorText()));
        FormFixture fx;
        TForm1 &f = *fx.form;
        UseIpMode(f, kMac);
        ModalAnswerer answerer;

        CLICK_ON(f.controls().Button2);

        QCOMPARE(answerer.texts(), QStringList());
        CHECK_COMPLETED(f, expected);
        QVERIFY(f.controls().ProgressBar2->maximum() > f.controls().ProgressBar2->minimum());
        QCOMPARE(f.controls().ProgressBar2->value(), f.controls().ProgressBar2->maximum());
        sim.stop();

        ControllerSimProcess full;
        QVERIFY2(full.start({QStringLiteral("--image"), m_imagePath}), qPrintable(full.errorText()));
        CLICK_ON(f.controls().Button2);
        QCOMPARE(answerer.texts(), QStringList());
        CHECK_COMPLETED(f, m_expected);
    }

    void startChecks_data()
    {
        QTest::addColumn<bool>("macMode");
        QTest::addColumn<QString>("mac");
        QTest::addColumn<QString>("ip");
        QTest::addColumn<QString>("message");
        QTest::newRow("IpMode, MAC empty") << false << QString() << QStringLiteral("127.0.0.1")
                                           << QStringLiteral("Укажите MAC контроллера");
        QTest::newRow("IpMode, both empty") << false << QString() << QString()
                                            << QStringLiteral("Укажите MAC контроллера");
        QTest::newRow("IpMode, IP empty") << false << kMac << QString() << QStringLiteral("Укажите IP контроллера");
        QTest::newRow("MacMode, MAC empty") << true << QString() << QStringLiteral("127.0.0.1")
                                            << QStringLiteral("Укажите MAC контроллера");
    }
    void startChecks()
    {
        QFETCH(bool, macMode);
        QFETCH(QString, mac);
        QFETCH(QString, ip);
        QFETCH(QString, message);
        FormFixture fx;
        TForm1 &f = *fx.form;
        // What an earlier session and loading run left behind.
        const QStringList former{QStringLiteral("0F0101000000000000ABCDEF11020000"),
                                 QStringLiteral("0F0101000001000000ABCDEF11020000")};
        QString why;
        QVERIFY2(StartUp(fx, {}, {{kMac, QString()}}, &why), qPrintable(why));
        // The first event loaded once before, so that the run counts one new and one duplicate.
        for (const QStringList &list : {former.mid(0, 1), former}) {
            DOWNLOAD_EVENT_LIST(f, list, kMac);
            ModalAnswerer done;
            CLICK_ON(f.controls().Button5);
            QCOMPARE(done.texts(), QStringList{QStringLiteral("Выполнено")});
        }
        QCOMPARE(f.Memo3(), former);
        QVERIFY(f.controls().Button5->isEnabled());
        QVERIFY(f.controls().Button6->isEnabled());
        QCOMPARE(f.controls().ProgressBar1->value(), 12286);
        QCOMPARE(f.controls().Label7->text(), QStringLiteral("2"));
        QCOMPARE(f.controls().Label11->text(), QStringLiteral("1"));
        QCOMPARE(f.controls().Label12->text(), QStringLiteral("1"));
        QCOMPARE(f.controls().PlannerDatePicker2->dateTime().date(), QDate(2015, 1, 1));
        // The operator sets the inputs of the next session.
        TypeMac(f, mac);
        TypeOver(f.controls().Edit4, ip);
        CLICK_ON(macMode ? f.controls().RadioButton1 : f.controls().RadioButton2);
        QVERIFY((macMode ? f.controls().RadioButton1 : f.controls().RadioButton2)->isChecked());
        ControllerSimProcess sim;
        QVERIFY2(sim.start({QStringLiteral("--image"), m_imagePath}), qPrintable(sim.errorText()));
        ModalAnswerer answerer;

        CLICK_ON(f.controls().Button2);

        QCOMPARE(answerer.texts(), QStringList{message});
        QCOMPARE(f.controls().ProgressBar1->value(), 0);
        QCOMPARE(f.controls().Label7->text(), QStringLiteral("0"));
        QCOMPARE(f.controls().Label11->text(), QStringLiteral("0"));
        QCOMPARE(f.controls().Label12->text(), QStringLiteral("0"));
        QCOMPARE(f.controls().PlannerDatePicker2->dateTime().date(), QDate::currentDate());
        QVERIFY(!f.controls().Button5->isEnabled());
        QVERIFY(!f.controls().Button6->isEnabled());
        QVERIFY(f.controls().Button2->isEnabled());
        QCOMPARE(f.Memo1(), former);
        QCOMPARE(f.Memo3(), former);
        QCOMPARE(readPagesAsked(sim), QStringList());
    }

    // MacMode needs no IP: with the IP field empty the session runs (here every send fails,
    // as no interface is chosen, and each failure is reported before the session gives up).
    void macModeRunsWithoutIp()
    {
        FormFixture fx;
        TForm1 &f = *fx.form;
        f.setResponseWaitForTests(50);
        // The IP field is only shown in IpMode: the operator empties it there, then goes back.
        QVERIFY(ShowWindow(f));
        OPERATOR_STEP(SetCheckedByClick(f.controls().RadioButton2, true));
        OPERATOR_STEP(TypeInto(f.controls().edit1->lineEdit(), kMac));
        OPERATOR_STEP(TypeInto(f.controls().Edit4, QString()));
        OPERATOR_STEP(SetCheckedByClick(f.controls().RadioButton1, true));
        ModalAnswerer answerer;

        CLICK_ON(f.controls().Button2);

        QCOMPARE(answerer.boxes.size(), 3);
        QCOMPARE(answerer.boxes[0].icon, QMessageBox::Critical);
        QCOMPARE(answerer.boxes[1].icon, QMessageBox::Critical);
        QCOMPARE(answerer.boxes[2].text, kNoAnswer);
        QVERIFY(f.controls().Button2->isEnabled());
    }

    void refusedWithoutListener()
    {
        QUdpSocket squatter;
        QVERIFY(squatter.bind(QHostAddress::AnyIPv4, 7714, QAbstractSocket::DontShareAddress));
        ModalAnswerer answerer;
        FormFixture fx;
        TForm1 &f = *fx.form;
        QVERIFY(!f.listenerActive());
        UseIpMode(f, kMac);
        QTest::qWait(50); // the start-up box about the port
        answerer.clear();

        CLICK_ON(f.controls().Button2);

        QCOMPARE(answerer.texts(), QStringList{f.listenerErrorText()});
        QCOMPARE(answerer.boxes.first().icon, QMessageBox::Critical);
        QVERIFY(f.controls().Button2->isEnabled());
        QVERIFY(!f.controls().Button6->isEnabled());
    }

    // Starts in MacMode, where every send fails here; the operator switches to IpMode while
    // page 0 waits, and the resend and every later request go by UDP.
    void switchedToIpModeDuringSession()
    {
        ControllerSimProcess sim;
        QVERIFY2(sim.start({QStringLiteral("--image"), m_imagePath}), qPrintable(sim.errorText()));
        FormFixture fx;
        TForm1 &f = *fx.form;
        f.setResponseWaitForTests(1000);
        QVERIFY(ShowWindow(f));
        OPERATOR_STEP(SetCheckedByClick(f.controls().RadioButton2, true));
        OPERATOR_STEP(TypeInto(f.controls().edit1->lineEdit(), kMac));
        OPERATOR_STEP(TypeInto(f.controls().Edit4, QStringLiteral("127.0.0.1")));
        OPERATOR_STEP(SetCheckedByClick(f.controls().RadioButton1, true));
        ModalAnswerer answerer;
        QTimer operatorHand;
        connect(&operatorHand, &QTimer::timeout, &f, [&] {
            if (!answerer.boxes.isEmpty() && f.controls().RadioButton1->isChecked())
                OPERATOR_STEP(SetCheckedByClick(f.controls().RadioButton2, true));
        });
        operatorHand.start(10);

        CLICK_ON(f.controls().Button2);

        QCOMPARE(answerer.boxes.size(), 1);
        QCOMPARE(answerer.boxes[0].icon, QMessageBox::Critical);
        CHECK_COMPLETED(f, m_expected);
        QCOMPARE(readPagesAsked(sim).size(), kPages);
    }

    // The IP field is changed during the session: requests from then on go to the other
    // controller, and its pages are taken.
    void addressChangedDuringSession()
    {
        QByteArray other = ControllerSimProcess::generateImage(QStringLiteral("full:3"), 11);
        QCOMPARE(other.size(), kPages * kPageBytes);
        const QString otherPath = m_dir.filePath(QStringLiteral("other.bin"));
        {
            QFile file(otherPath);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(other);
        }
        ControllerSimProcess first, second;
        QVERIFY2(first.start({QStringLiteral("--image"), m_imagePath}), qPrintable(first.errorText()));
        QVERIFY2(second.start({QStringLiteral("--listen"), QStringLiteral("127.0.0.2"), QStringLiteral("--image"),
                               otherPath}),
                 qPrintable(second.errorText()));
        FormFixture fx;
        TForm1 &f = *fx.form;
        UseIpMode(f, kMac);
        ModalAnswerer answerer;
        QTimer operatorHand;
        connect(&operatorHand, &QTimer::timeout, &f, [&] {
            if (f.controls().ProgressBar1->value() >= 4000 && f.controls().Edit4->text() != QLatin1String("127.0.0.2"))
                OPERATOR_STEP(TypeInto(f.controls().Edit4, QStringLiteral("127.0.0.2")));
        });
        operatorHand.start(1);

        CLICK_ON(f.controls().Button2);

        QCOMPARE(answerer.texts(), QStringList());
        const QStringList fromFirst = readPagesAsked(first);
        const QStringList fromSecond = readPagesAsked(second);
        QVERIFY(!fromFirst.isEmpty() && !fromSecond.isEmpty());
        QCOMPARE(fromFirst.size() + fromSecond.size(), kPages);
        const int switchPage = fromSecond.first().toInt() / 2;
        QCOMPARE(switchPage, fromFirst.size());
        QVERIFY(switchPage > 2000);
        QStringList raw;
        for (int p = 0; p < kPages; ++p)
            raw << keptRecords(pageOf(p < switchPage ? m_image : other, p));
        CHECK_COMPLETED(f, expectFromRaw(raw));
    }

    // A close asked for during a session is held until the session has ended.
    void closeDuringSession()
    {
        ControllerSimProcess sim;
        QVERIFY2(sim.start({QStringLiteral("--image"), m_imagePath}), qPrintable(sim.errorText()));
        FormFixture fx;
        TForm1 &f = *fx.form;
        UseIpMode(f, kMac);
        f.show();
        QVERIFY(QTest::qWaitForWindowExposed(&f));
        ModalAnswerer answerer;
        bool closedDuring = false;
        bool asked = false;
        QTimer operatorHand;
        connect(&operatorHand, &QTimer::timeout, &f, [&] {
            if (!asked && f.controls().ProgressBar1->value() >= 1000) {
                asked = true;
                f.close();
                closedDuring = !f.isVisible();
            }
        });
        operatorHand.start(1);

        CLICK_ON(f.controls().Button2);

        QVERIFY(asked);
        QVERIFY(!closedDuring);
        CHECK_COMPLETED(f, m_expected);
        QTRY_VERIFY(!f.isVisible());
    }

    // A late or doubled answer to page 0x14 (memory page 10). A controller that repeats the
    // page in its answers gets exactly its memory read; one that does not is matched by order
    // of arrival, so the stray answer is taken for a later page k and every page after it
    // takes its predecessor's answer: the last page is lost.
    // Stray copies of page 0's answer during page 2's wait, where the first two pages decide
    // whether the controller repeats its pages, must not change that: the memory comes whole.
    void strayAnswers_data()
    {
        QTest::addColumn<bool>("echo");
        QTest::addColumn<QStringList>("fault");
        QTest::addColumn<int>("waitMs");
        QTest::addColumn<int>("resends");
        const QStringList late{QStringLiteral("--late-ms"), QStringLiteral("600"), QStringLiteral("--late-pages"),
                               QStringLiteral("20"), QStringLiteral("--late-first-only")};
        const QStringList twice{QStringLiteral("--twice"), QStringLiteral("--twice-pages"), QStringLiteral("20")};
        for (bool echo : {true, false}) {
            const char *e = echo ? "echoing" : "not echoing";
            QTest::addRow("%s, late first answer", e) << echo << late << 400 << 1;
            QTest::addRow("%s, duplicated answer", e) << echo << twice << 400 << 0;
            QTest::addRow("%s, all in time", e) << echo << QStringList() << 400 << 0;
        }
        QTest::newRow("echoing, page 0 answered twice")
            << true << QStringList{QStringLiteral("--twice"), QStringLiteral("--twice-pages"), QStringLiteral("0")}
            << 400 << 0;
        // Page 0's first answer comes 700 ms after its request, under a 500 ms wait: its resend
        // is answered at 650 ms and taken; the first answer then arrives during page 2's wait,
        // 100 ms ahead of page 2's own answer.
        QTest::newRow("echoing, page 0's first answer 700 ms late")
            << true
            << QStringList{QStringLiteral("--delay-ms"), QStringLiteral("150"), QStringLiteral("--delay-pages"),
                           QStringLiteral("0,2"), QStringLiteral("--late-ms"), QStringLiteral("550"),
                           QStringLiteral("--late-pages"), QStringLiteral("0"), QStringLiteral("--late-first-only")}
            << 500 << 1;
        QTest::newRow("echoing, page 2 answered twice")
            << true << QStringList{QStringLiteral("--twice"), QStringLiteral("--twice-pages"), QStringLiteral("2")}
            << 400 << 0;
    }
    void strayAnswers()
    {
        QFETCH(bool, echo);
        QFETCH(QStringList, fault);
        QFETCH(int, waitMs);
        QFETCH(int, resends);
        QStringList options{QStringLiteral("--image"), m_imagePath};
        if (!echo)
            options << QStringLiteral("--no-echo");
        ControllerSimProcess sim;
        QVERIFY2(sim.start(options + fault), qPrintable(sim.errorText()));
        FormFixture fx;
        TForm1 &f = *fx.form;
        f.setResponseWaitForTests(waitMs);
        UseIpMode(f, kMac);
        ModalAnswerer answerer;

        QElapsedTimer clock;
        clock.start();
        CLICK_ON(f.controls().Button2);
        qInfo("session: %lld ms", clock.elapsed());

        QCOMPARE(answerer.texts(), QStringList());
        if (echo || fault.isEmpty()) {
            CHECK_COMPLETED(f, m_expected);
            // Every page asked once, the late one twice: no answer was missed.
            QCOMPARE(readPagesAsked(sim).size(), kPages + resends);
            return;
        }
        // Find the page that took the stray answer: the first one whose records differ.
        constexpr int strayPage = 10;
        QStringList raw;
        int k = 0;
        for (; k < kPages; ++k) {
            const QStringList own = keptRecords(pageOf(m_image, k));
            if (f.Memo3().mid(raw.size(), own.size()) != own)
                break;
            raw << own;
        }
        QVERIFY2(k > strayPage && k < kPages, qPrintable(QString::number(k)));
        raw << keptRecords(pageOf(m_image, strayPage));
        for (int p = k; p < kPages - 1; ++p)
            raw << keptRecords(pageOf(m_image, p));
        CHECK_COMPLETED(f, expectFromRaw(raw));
    }

    // A controller that writes 00 00 00 where others repeat the page: its answer to page 2
    // looks like a copy of page 0's, so page 2 waits a short while for one that repeats 0002
    // before it is taken. The whole memory comes; what that wait costs is printed, against
    // the same memory from a controller that repeats its pages, sessions taken in turns.
    void nonEchoingControllerExtraTime()
    {
        QList<qint64> took[2];
        for (int round = 0; round < 3; ++round) {
            for (bool echo : {true, false}) {
                QStringList options{QStringLiteral("--image"), m_imagePath};
                if (!echo)
                    options << QStringLiteral("--no-echo");
                ControllerSimProcess sim;
                QVERIFY2(sim.start(options), qPrintable(sim.errorText()));
                FormFixture fx;
                TForm1 &f = *fx.form;
                UseIpMode(f, kMac);
                ModalAnswerer answerer;
                QElapsedTimer clock;
                clock.start();
                CLICK_ON(f.controls().Button2);
                took[echo ? 0 : 1] << clock.elapsed();
                QCOMPARE(answerer.texts(), QStringList());
                CHECK_COMPLETED(f, m_expected);
                QCOMPARE(readPagesAsked(sim).size(), kPages);
            }
        }
        std::sort(took[0].begin(), took[0].end());
        std::sort(took[1].begin(), took[1].end());
        qInfo("session, median of 3: repeating its pages %lld ms, zeros in their place %lld ms: %+lld ms",
              took[0][1], took[1][1], took[1][1] - took[0][1]);
    }

    // Seven-byte "answers" from the controller's own address, thousands of them, while a
    // controller that echoes its pages is read: none of them is taken for a page.
    void floodOfShortAnswers()
    {
        ControllerSimProcess sim;
        QVERIFY2(sim.start({QStringLiteral("--image"), m_imagePath}), qPrintable(sim.errorText()));
        FormFixture fx;
        TForm1 &f = *fx.form;
        UseIpMode(f, kMac);
        ModalAnswerer answerer;

        QUdpSocket flood;
        QVERIFY(flood.bind(QHostAddress::LocalHost, 0));
        const QByteArray shortAnswer = QByteArray::fromHex("230007DA000000");
        qint64 sent = 0;
        QTimer floodTimer;
        connect(&floodTimer, &QTimer::timeout, &floodTimer, [&] {
            // From page 4 on: the first two pages decide how answers are matched.
            if (!f.sessionRunning() || f.controls().ProgressBar1->value() < 4 || sent >= 60000)
                return;
            // One per turn of the event loop, as many as the window reads: more than that would
            // overflow the socket's buffer, and the kernel would then drop the controller's
            // answers too, which no program can help.
            if (flood.writeDatagram(shortAnswer, QHostAddress::LocalHost, 7714) == shortAnswer.size())
                ++sent;
        });
        floodTimer.start(0);

        CLICK_ON(f.controls().Button2);
        floodTimer.stop();

        qInfo("%lld short answers sent during the session", sent);
        QCOMPARE(answerer.texts(), QStringList());
        QVERIFY2(sent >= 5000, qPrintable(QString::number(sent)));
        CHECK_COMPLETED(f, m_expected);
    }

private:
    QTemporaryDir m_dir;
    QByteArray m_image;
    QString m_imagePath;
    Expected m_expected;
};

MOVREL_PRIVATE_LOOPBACK_MAIN(TestDownloadSession)
#include "tst_download_session.moc"
