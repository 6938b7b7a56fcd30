#pragma once
// Which controllers a collection asks and how each is reached, decided before any is asked:
// the stored address by UDP, else raw frames on the interface, from the row start-up would
// choose for it.
#include "collect/collect_result.h"
#include "site/command_line.h"
#include "site/site_startup.h"

#include <QList>
#include <QString>
#include <functional>
#include <optional>

// One controller to collect: its result so far (MAC, transport, address; reasons when it
// cannot be asked at all), and the interface address raw frames leave from.
struct CollectJob {
    CollectResult result;
    QString interfaceAddress;
};

struct CollectPlan {
    QList<CollectJob> jobs; // in the order asked, or fb_dvs's order
    QString stop;           // why nothing can be collected; empty when there are jobs
};

// The network interfaces, listed only when a controller is to be reached by raw frames.
using InterfaceSource = std::function<const std::optional<InterfaceList> &()>;

// The jobs for `options` over fb_dvs's `controllers`. A named controller is spelt as fb_dvs
// spells it and asked once; an id that is no MAC or a stored address that is no address is
// never asked. Raw frames leave on --interface, else on `savedInterface` (settings.ini's).
CollectPlan PlanCollectJobs(const CollectOptions &options, const QList<ControllerRow> &controllers,
                            const QString &savedInterface, const InterfaceSource &interfaces);

// The jobs that still have a controller to ask.
int RunnableJobs(const QList<CollectJob> &jobs);
