#pragma once
// The stops of start-up: the texts that end the program, and what they tell the operator to
// change. The window shows a stop as an error box, --collect prints it.
#include "base/file_trust.h"

#include <QString>

struct SiteStop {
    QString text;
    QString detail;
};

QString NoInterfacesText();
QString NoSettingsText();
QString NoClientLibraryText();
QString NoDatabaseText();
QString AnotherCopyText(const QString &folder);
// A lock file of another user that this one cannot open: another copy may hold it.
QString ForeignLockText(const QString &lockFile);

// What a stop on a file or folder that may not be trusted names.
enum class UntrustedWhat { SiteFolder, Settings, SiteWideSettings, Database };
// The stop for `subject` (the site folder, a settings file or the database file), refused
// because of `problem` (it, or a folder on its way): names the entry, its owner and mode, and
// says what to change.
SiteStop UntrustedStop(UntrustedWhat what, const QString &subject, const TrustProblem &problem);
