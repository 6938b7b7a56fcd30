/*
 * Maps the controller id the operator typed to fb_dvs's spelling: an exact match first, then a
 * case-insensitive one, else unchanged.
 */
#include "site/controller_id.h"

QString SiteControllerId(const QString &named, const QStringList &ids)
{
    if (ids.contains(named))
        return named;
    for (const QString &id : ids) {
        if (id.compare(named, Qt::CaseInsensitive) == 0)
            return id;
    }
    return named;
}
