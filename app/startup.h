#pragma once
// What start-up takes from the capture library's device list, and the file names it looks
// for (db/database_setup.h). Kept apart from the window so that tests can hand start-up a
// device list.
#include "site/site_startup.h"
#include "db/database_setup.h"
#include "link/capture_devices.h"

#include <QList>
#include <QString>
