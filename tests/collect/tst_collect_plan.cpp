// Which controllers a collection asks and how: the plan made from the options, fb_dvs's rows
// and the network interfaces, before any controller is asked.
#include "collect/collect_plan.h"

#include <QTest>
#include <algorithm>

namespace {

// Checks PlanCollectJobs, which turns the options, the fb_dvs rows, the saved interface name and
// an interface list fetched on demand into jobs and an optional stop message, without contacting
// any controller. Rows() and Interfaces() build these inputs from compact strings, and Described()
// flattens each job into one line, so a whole plan compares as a string list. The interface list
// comes through a callback that counts its calls, so each data row also fixes whether the plan
// needed the machine's interfaces.
const QString kA = QStringLiteral("A1B2C3D4E5F6"); // by raw frames: 192.212.229.246
// As the expected rows show, a raw-frame address is 192 followed by the MAC's last three bytes: 33
// AA BB give 192.51.170.187.
const QString kB = QStringLiteral("00112233AABB"); // by raw frames: 192.51.170.187

// "id=ip" per fb_dvs row.
QList<ControllerRow> Rows(const QStringList &rows)
{
    QList<ControllerRow> out;
    for (const QString &r : rows)
        out.append(ControllerRow{r.section(QLatin1Char('='), 0, 0), r.section(QLatin1Char('='), 1)});
    return out;
}

// "device=address" per IPv4 address, "device" for a device without one, in the capture
// library's order.
InterfaceList Interfaces(const QStringList &entries)
{
    InterfaceList list;
    for (const QString &e : entries) {
        const QString device = e.section(QLatin1Char('='), 0, 0);
        // Devices are listed once, in first-seen order, so eth0 appears once even though it has
        // two rows.
        if (!list.devices.contains(device))
            list.devices << device;
        // A bare device name adds no row, which is how wlan0 ends up with no IPv4 address; the
        // third field stays empty.
        if (e.contains(QLatin1Char('=')))
            list.rows.append(InterfaceRow{device, e.section(QLatin1Char('='), 1), QString()});
    }
    return list;
}

// eth0 has two addresses, so the plan's pick between them shows; wlan0 has none and eth1 only
// 0.0.0.0.
const QStringList kMachine{QStringLiteral("eth0=10.0.0.1"), QStringLiteral("lo=127.0.0.1"),
                           QStringLiteral("eth0=10.0.0.2"), QStringLiteral("wlan0"), QStringLiteral("eth1=0.0.0.0")};

// "MAC transport address interface interface-address", "-" for an empty field, then
// " | reasons" when the controller is not asked.
QString Described(const CollectJob &job)
{
    const CollectResult &r = job.result;
    QStringList fields;
    for (const QString &f : {r.mac, r.transport, r.address, r.interfaceName, job.interfaceAddress})
        fields << (f.isEmpty() ? QStringLiteral("-") : f);
    QString text = fields.join(QLatin1Char(' '));
    // Reasons are added only to jobs that are not ok, so " | " in a line marks a controller that
    // is not asked, which plan() relies on.
    if (!r.ok())
        text += QStringLiteral(" | ") + r.reasons.join(QStringLiteral("; "));
    return text;
}

} // namespace

class TestCollectPlan : public QObject {
    Q_OBJECT
private slots:
    void plan_data()
    {
        QTest::addColumn<QStringList>("fbDvs");
        QTest::addColumn<QStringList>("named");           // --controller
        QTest::addColumn<QString>("interfaceOption");     // --interface
        QTest::addColumn<QString>("savedInterface");      // settings.ini
        QTest::addColumn<bool>("captureLists");           // the capture library lists the machine's interfaces
        // Non-empty only when the plan refuses the whole run.
        QTest::addColumn<QString>("stop");
        // The expected Described() lines, in the plan's order.
        QTest::addColumn<QStringList>("jobs");
        // Whether the plan called the interface callback at all.
        QTest::addColumn<bool>("interfacesAsked");

        const QString noInterface = QStringLiteral(
            "Нет IP-адреса в fb_dvs, и сетевой интерфейс не задан (--interface или interface в settings.ini)");
        const QString notAMac =
            QStringLiteral("Неверный MAC-адрес в fb_dvs: нужно 12 шестнадцатеричных цифр; контроллер пропущен");
        // Every raw job for kA starts this way, followed by its interface and that interface's
        // address.
        const QString rawA = QStringLiteral("A1B2C3D4E5F6 raw 192.212.229.246 ");

        QTest::newRow("every controller of fb_dvs by its stored address")
            << QStringList{kA + QStringLiteral("=C0A80105"), kB + QStringLiteral("=7F000003")} << QStringList{}
            << QString() << QStringLiteral("eth0") << true << QString()
            << QStringList{QStringLiteral("A1B2C3D4E5F6 udp 192.168.1.5 - -"),
                           QStringLiteral("00112233AABB udp 127.0.0.3 - -")}
            << false;
        // Lower-case hex is accepted. Seven digits or a host name make the job skipped, with the
        // stored text quoted in the reason.
        QTest::newRow("stored address in lower case, too short, a host name")
            << QStringList{kA + QStringLiteral("=c0a80106"), kB + QStringLiteral("=C0A8010"),
                           QStringLiteral("0A0B0C0D0E0F=door.lan")}
            << QStringList{} << QString() << QStringLiteral("eth0") << true << QString()
            << QStringList{QStringLiteral("A1B2C3D4E5F6 udp 192.168.1.6 - -"),
                           QStringLiteral("00112233AABB - - - - | Неверный IP-адрес контроллера в fb_dvs: «C0A8010» "
                                          "(нужно 8 шестнадцатеричных цифр)"),
                           QStringLiteral("0A0B0C0D0E0F - - - - | Неверный IP-адрес контроллера в fb_dvs: «door.lan» "
                                          "(нужно 8 шестнадцатеричных цифр)")}
            << false;
        QTest::newRow("no stored address and no interface")
            << QStringList{kA + QLatin1Char('=')} << QStringList{} << QString() << QString() << true << QString()
            << QStringList{QStringLiteral("A1B2C3D4E5F6 - - - - | ") + noInterface} << false;
        QTest::newRow("raw frames from the last address of settings.ini's interface")
            << QStringList{kA + QLatin1Char('=')} << QStringList{} << QString() << QStringLiteral("eth0") << true
            << QString() << QStringList{rawA + QStringLiteral("eth0 10.0.0.2")} << true;
        QTest::newRow("--interface before settings.ini's")
            << QStringList{kA + QLatin1Char('=')} << QStringList{} << QStringLiteral("lo") << QStringLiteral("eth0")
            << true << QString() << QStringList{rawA + QStringLiteral("lo 127.0.0.1")} << true;
        QTest::newRow("an interface whose only row is 0.0.0.0 keeps start-up's row")
            << QStringList{kA + QLatin1Char('=')} << QStringList{} << QStringLiteral("eth1") << QString() << true
            << QString() << QStringList{rawA + QStringLiteral("eth1 0.0.0.0")} << true;
        QTest::newRow("an interface without an IPv4 address")
            << QStringList{kA + QLatin1Char('=')} << QStringList{} << QStringLiteral("wlan0") << QString() << true
            << QString()
            << QStringList{QStringLiteral("A1B2C3D4E5F6 - - - - | У сетевого интерфейса «wlan0» нет IPv4-адреса")}
            << true;
        // eth9 is not among kMachine's devices.
        QTest::newRow("an interface the machine does not have")
            << QStringList{kA + QLatin1Char('=')} << QStringList{} << QString() << QStringLiteral("eth9") << true
            << QString() << QStringList{QStringLiteral("A1B2C3D4E5F6 - - - - | Сетевой интерфейс «eth9» не найден")}
            << true;
        // captureLists false makes the callback return nullopt.
        QTest::newRow("the capture library lists no interface")
            << QStringList{kA + QLatin1Char('=')} << QStringList{} << QString() << QStringLiteral("eth0") << false
            << QString() << QStringList{QStringLiteral("A1B2C3D4E5F6 - - - - | Сетевые интерфейсы не найдены")} << true;
        // kB has no address and goes by raw frames, kA goes by UDP and the third is skipped; the
        // jobs keep fb_dvs's order.
        QTest::newRow("UDP, raw frames and a skipped controller side by side, in fb_dvs's order")
            << QStringList{kB + QLatin1Char('='), kA + QStringLiteral("=C0A80105"), QStringLiteral("0A0B0C0D0E0F=zz")}
            << QStringList{} << QString() << QStringLiteral("eth0") << true << QString()
            << QStringList{QStringLiteral("00112233AABB raw 192.51.170.187 eth0 10.0.0.2"),
                           QStringLiteral("A1B2C3D4E5F6 udp 192.168.1.5 - -"),
                           QStringLiteral("0A0B0C0D0E0F - - - - | Неверный IP-адрес контроллера в fb_dvs: «zz» "
                                          "(нужно 8 шестнадцатеричных цифр)")}
            << true;
        // A name matches an fb_dvs id whatever its case, the job keeps fb_dvs's spelling, and kB,
        // not named, gets no job.
        QTest::newRow("named in upper case, spelt in lower case by fb_dvs")
            << QStringList{QStringLiteral("a1b2c3d4e5f6=C0A80105"), kB + QStringLiteral("=7F000003")}
            << QStringList{kA} << QString() << QString() << true << QString()
            << QStringList{QStringLiteral("a1b2c3d4e5f6 udp 192.168.1.5 - -")} << false;
        QTest::newRow("a lower-case id by raw frames")
            << QStringList{QStringLiteral("a1b2c3d4e5f6=")} << QStringList{} << QString() << QStringLiteral("eth0")
            << true << QString() << QStringList{QStringLiteral("a1b2c3d4e5f6 raw 192.212.229.246 eth0 10.0.0.2")}
            << true;
        // Two spellings of one id collapse into a single job.
        QTest::newRow("named in two spellings of one fb_dvs id: asked once")
            << QStringList{QStringLiteral("a1b2c3d4e5f6=C0A80105")} << QStringList{kA, QStringLiteral("a1b2c3d4e5f6")}
            << QString() << QString() << true << QString()
            << QStringList{QStringLiteral("a1b2c3d4e5f6 udp 192.168.1.5 - -")} << false;
        // kB is named but absent from fb_dvs and still gets a raw job on eth0; the jobs follow the
        // order named, not fb_dvs's order.
        QTest::newRow("named controllers in the order named, one fb_dvs does not hold")
            << QStringList{kA + QStringLiteral("=C0A80105")} << QStringList{kB, kA} << QString()
            << QStringLiteral("eth0") << true << QString()
            << QStringList{QStringLiteral("00112233AABB raw 192.51.170.187 eth0 10.0.0.2"),
                           QStringLiteral("A1B2C3D4E5F6 udp 192.168.1.5 - -")}
            << true;
        // Both ids are skipped, even the one whose stored address is valid.
        QTest::newRow("an id that is no MAC is skipped, stored address or not")
            << QStringList{QStringLiteral("door 1=C0A80105"), QStringLiteral("A1B2C3D4E5F=")} << QStringList{}
            << QString() << QStringLiteral("eth0") << true << QString()
            << QStringList{QStringLiteral("door 1 - - - - | ") + notAMac, QStringLiteral("A1B2C3D4E5F - - - - | ") + notAMac}
            << false;
        // Only an empty table with nothing named stops the run.
        QTest::newRow("fb_dvs holds no controller")
            << QStringList{} << QStringList{} << QString() << QStringLiteral("eth0") << true
            << QStringLiteral("В таблице fb_dvs нет ни одного контроллера") << QStringList{} << false;
        // A named controller is planned even when fb_dvs is empty, and it fails for lack of an
        // address and an interface.
        QTest::newRow("fb_dvs holds no controller, one named")
            << QStringList{} << QStringList{kA} << QString() << QString() << true << QString()
            << QStringList{QStringLiteral("A1B2C3D4E5F6 - - - - | ") + noInterface} << false;
    }

    void plan()
    {
        QFETCH(QStringList, fbDvs);
        QFETCH(QStringList, named);
        QFETCH(QString, interfaceOption);
        QFETCH(QString, savedInterface);
        QFETCH(bool, captureLists);
        QFETCH(QString, stop);
        QFETCH(QStringList, jobs);
        QFETCH(bool, interfacesAsked);

        CollectOptions options;
        options.controllers = named;
        options.interfaceName = interfaceOption;
        // nullopt stands for the capture library listing no interface.
        const std::optional<InterfaceList> machine =
            captureLists ? std::optional<InterfaceList>(Interfaces(kMachine)) : std::nullopt;
        int asked = 0;
        // The callback returns a reference to machine, which outlives the call, and counts how
        // often the plan asks for it.
        const CollectPlan plan = PlanCollectJobs(options, Rows(fbDvs), savedInterface,
                                                 [&]() -> const std::optional<InterfaceList> & {
                                                     ++asked;
                                                     return machine;
                                                 });

        QCOMPARE(plan.stop, stop);
        QStringList described;
        for (const CollectJob &job : plan.jobs)
            described << Described(job);
        QCOMPARE(described, jobs);
        const auto asksIt = [](const QString &job) { return !job.contains(QStringLiteral(" | ")); };
        // RunnableJobs must agree with the number of expected lines without " | ".
        QCOMPARE(RunnableJobs(plan.jobs), int(std::count_if(jobs.cbegin(), jobs.cend(), asksIt)));
        // The capture library is not touched by a run that sends no frame.
        QCOMPARE(asked > 0, interfacesAsked);
    }
};

QTEST_GUILESS_MAIN(TestCollectPlan)
#include "tst_collect_plan.moc"
