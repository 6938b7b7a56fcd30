#pragma once
// The program writes its SQL with named parameters (":name"); the engine takes positional '?'.
#include <QString>
#include <QStringList>

// ":name" parameters to positional '?', outside quoted literals and comments.
// `names` receives the parameter name of each '?' in order (a name may repeat).
QString RewriteNamedParameters(const QString &sql, QStringList *names);
