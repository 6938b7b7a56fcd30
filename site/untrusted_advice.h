#pragma once
// What the stop on a file or folder that may not be trusted tells the operator to change, in
// the platform's own terms (its owner and rights on Linux, its access list on Windows).
#include "base/file_trust.h"
#include "site/site_stop.h"

#include <QString>

QString UntrustedAdvice(UntrustedWhat what, const TrustProblem &problem);
