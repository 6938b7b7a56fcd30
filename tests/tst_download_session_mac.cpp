// A MacMode download session over a real wire: two private network namespaces joined by
// a veth pair, the simulator at the controller's end, the program's window at the other.
#include "app/tform1.h"
#include "support/controller_sim_process.h"
#include "support/form_fixture.h"
#include "support/modal_answerer.h"
#include "support/netns.h"
#include "tst_download_session_image.h"

#include <QComboBox>
#include <QFile>
#include <QLineEdit>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTest>

class TestDownloadSessionMac : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        prepareSessionImage(m_dir, m_image, m_imagePath);
        if (QTest::currentTestFailed())
            return;
        m_expected = expectFromImage(m_image);
    }

    // MacMode for real: frames built by the program go out on a veth wire to the simulator in
    // another namespace, whose answers come back by UDP.
    void macModeSessionOnAWire()
    {
        if (!HaveNetworkAdminRights())
            QSKIP("needs root (CAP_NET_ADMIN, CAP_SYS_ADMIN) for private network namespaces");
        // Sending needs no capture library in the program: movrel-rawsend sends the frames.
        ControllerWire wire;
        QVERIFY2(wire.setUp(), qPrintable(wire.guard.errorText()));
        ControllerSimProcess sim;
        QVERIFY2(sim.startInNamespace(wire.ctl, {QStringLiteral("--listen"), QString::fromLatin1(ControllerWire::ControllerIp),
                                                 QStringLiteral("--image"), m_imagePath}),
                 qPrintable(sim.errorText()));
        NetnsScope inside(wire.op);
        QVERIFY2(inside.entered(), qPrintable(inside.errorText()));
        FormFixture fx;
        TForm1 &f = *fx.form;
        // Start-up lists the wire's end among the interfaces; the operator picks it and types
        // the controller's MAC.
        QString why;
        QVERIFY2(StartUp(fx, {DeviceWithAddress(QStringLiteral("lo"), QStringLiteral("127.0.0.1")),
                              DeviceWithAddress(QString::fromLatin1(ControllerWire::ProgramDevice),
                                                QString::fromLatin1(ControllerWire::ProgramIp))},
                         {}, &why),
                 qPrintable(why));
        QVERIFY(UseMacMode(f, QString::fromLatin1(ControllerWire::ProgramIp)));
        TypeMac(f, QString::fromLatin1(ControllerWire::ControllerMac));
        QCOMPARE(f.edit1->currentText(), QString::fromLatin1(ControllerWire::ControllerMac));
        ModalAnswerer answerer;

        f.Button2->click();

        SelectedAdapterIndex = -1;
        QCOMPARE(answerer.texts(), QStringList());
        CHECK_COMPLETED(f, m_expected);
        QCOMPARE(readPagesAsked(sim).size(), kPages);
    }

    // The controller's stored address (shown in Edit4 when it is picked) differs from the one
    // its MAC gives, and it answers from that address only: its answers are the controller's.
    void macModeAnswersFromStoredAddress()
    {
        if (!HaveNetworkAdminRights())
            QSKIP("needs root (CAP_NET_ADMIN, CAP_SYS_ADMIN) for private network namespaces");
        ControllerWire wire;
        QVERIFY2(wire.setUp(), qPrintable(wire.guard.errorText()));
        const QString stored = QStringLiteral("192.51.171.77");
        QVERIFY2(wire.guard.ip({QStringLiteral("-n"), wire.ctl, QStringLiteral("addr"), QStringLiteral("add"),
                                stored + QStringLiteral("/24"), QStringLiteral("dev"), QStringLiteral("veth-ctl")}),
                 qPrintable(wire.guard.errorText()));
        ControllerSimProcess sim;
        QVERIFY2(sim.startInNamespace(wire.ctl, {QStringLiteral("--listen"), QString::fromLatin1(ControllerWire::ControllerIp),
                                                 QStringLiteral("--image"), m_imagePath, QStringLiteral("--foreign-from"),
                                                 stored, QStringLiteral("--foreign-same"), QStringLiteral("--foreign-only")}),
                 qPrintable(sim.errorText()));
        NetnsScope inside(wire.op);
        QVERIFY2(inside.entered(), qPrintable(inside.errorText()));
        FormFixture fx;
        TForm1 &f = *fx.form;
        // fb_dvs lists the controller with its stored address; the operator picks the wire's
        // end among the interfaces, then the controller from the MAC field's list.
        QString why;
        QVERIFY2(StartUp(fx, {DeviceWithAddress(QString::fromLatin1(ControllerWire::ProgramDevice),
                                                QString::fromLatin1(ControllerWire::ProgramIp))},
                         {{QStringLiteral("0011223344FF"), QStringLiteral("0A000001")},
                          {QString::fromLatin1(ControllerWire::ControllerMac), QStringLiteral("C033AB4D")}},
                         &why),
                 qPrintable(why));
        QVERIFY(UseMacMode(f, QString::fromLatin1(ControllerWire::ProgramIp)));
        QVERIFY(PickFromList(f.edit1, 1));
        QCOMPARE(f.edit1->currentText(), QString::fromLatin1(ControllerWire::ControllerMac));
        QCOMPARE(f.Edit4->text(), stored);
        ModalAnswerer answerer;

        f.Button2->click();

        SelectedAdapterIndex = -1;
        QCOMPARE(answerer.texts(), QStringList());
        CHECK_COMPLETED(f, m_expected);
        sim.stop();
        QCOMPARE(sim.summary().foreign, qint64(kPages));
    }

private:
    QTemporaryDir m_dir;
    QByteArray m_image;
    QString m_imagePath;
    Expected m_expected;
};

QTEST_MAIN(TestDownloadSessionMac)
#include "tst_download_session_mac.moc"
