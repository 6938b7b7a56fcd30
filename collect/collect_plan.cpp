#include "collect/collect_plan.h"

#include "link/hex.h"
#include "site/controller_id.h"

#include <algorithm>

namespace {

const QString kNotAMac =
    QStringLiteral("Неверный MAC-адрес в fb_dvs: нужно 12 шестнадцатеричных цифр; контроллер пропущен");

// Every controller of fb_dvs, or those named, each once.
QList<ControllerRow> AskedControllers(const QStringList &named, const QList<ControllerRow> &rows)
{
    if (named.isEmpty())
        return rows;
    // A controller named in another case than fb_dvs spells it is stored under the
    // table's id: else each of its events would be stored once per spelling.
    QStringList ids;
    for (const ControllerRow &r : rows)
        ids << r.id;
    QList<ControllerRow> asked;
    for (const QString &mac : named) {
        ControllerRow row{SiteControllerId(mac, ids), QString()};
        for (const ControllerRow &r : rows) {
            if (r.id == row.id)
                row.ip = r.ip;
        }
        if (std::none_of(asked.cbegin(), asked.cend(), [&row](const ControllerRow &a) { return a.id == row.id; }))
            asked.append(row);
    }
    return asked;
}

// Raw frames on `interfaceName`, from the address of the row start-up would choose for that
// device: its last IPv4 address.
void PlanRawFrames(CollectJob &job, const QString &interfaceName, const InterfaceSource &interfaceSource)
{
    CollectResult &r = job.result;
    const std::optional<InterfaceList> &interfaces = interfaceSource();
    const int row = interfaces ? LastRowOfDevice(interfaces->rows, interfaceName) : -1;
    if (row >= 0)
        job.interfaceAddress = interfaces->rows.at(row).address;
    if (!interfaces)
        r.reasons << QStringLiteral("Сетевые интерфейсы не найдены");
    else if (!interfaces->devices.contains(interfaceName))
        r.reasons << QStringLiteral("Сетевой интерфейс «%1» не найден").arg(interfaceName);
    else if (row < 0)
        r.reasons << QStringLiteral("У сетевого интерфейса «%1» нет IPv4-адреса").arg(interfaceName);
    else {
        r.transport = QStringLiteral("raw");
        r.interfaceName = interfaceName;
        r.address = ControllerIpFromMac(r.mac);
    }
}

} // namespace

CollectPlan PlanCollectJobs(const CollectOptions &options, const QList<ControllerRow> &controllers,
                            const QString &savedInterface, const InterfaceSource &interfaces)
{
    CollectPlan plan;
    const QList<ControllerRow> asked = AskedControllers(options.controllers, controllers);
    if (asked.isEmpty()) {
        plan.stop = QStringLiteral("В таблице fb_dvs нет ни одного контроллера");
        return plan;
    }
    const QString interfaceName = options.interfaceName.isEmpty() ? savedInterface : options.interfaceName;

    // An id that is no MAC is never used: not in a file name, a frame, an address or a row.
    for (const ControllerRow &controller : asked) {
        CollectJob job;
        CollectResult &r = job.result;
        r.mac = controller.id;
        const QString &ip = controller.ip;
        if (!IsControllerMacText(r.mac)) {
            r.reasons << kNotAMac;
        } else if (!ip.isEmpty() && !IsStoredIpText(ip)) {
            r.reasons << BadStoredIpText(ip); // never turned into a host name
        } else if (!ip.isEmpty()) {
            r.transport = QStringLiteral("udp");
            r.address = HexIpToDotted(ip);
        } else if (interfaceName.isEmpty()) {
            r.reasons << QStringLiteral("Нет IP-адреса в fb_dvs, и сетевой интерфейс не задан "
                                        "(--interface или interface в settings.ini)");
        } else {
            PlanRawFrames(job, interfaceName, interfaces);
        }
        plan.jobs.append(job);
    }
    return plan;
}

int RunnableJobs(const QList<CollectJob> &jobs)
{
    return int(std::count_if(jobs.begin(), jobs.end(), [](const CollectJob &j) { return j.result.ok(); }));
}
