#pragma once
// The controller the operator names (the MAC field at a session's start, or --controller),
// spelt as the site's fb_dvs spells it. The events of a controller are checked for
// duplicates and stored under one spelling of its id, whatever case the operator typed.
#include <QString>
#include <QStringList>

// `named` itself when fb_dvs holds it as written; else the first id of `ids` that equals it
// apart from letter case; else `named` as given (a controller the table does not list).
QString SiteControllerId(const QString &named, const QStringList &ids);
