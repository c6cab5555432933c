// The JSON form of a drift report, as `drift --json` prints it.
#pragma once

#include <string>

#include "core/drift/drift_report.h"

namespace quorvane::drift {

// One JSON object, pretty-printed with two blanks per level, keys being the
// field names in the record's order; an absent value is null, a follower a
// three-element array [id, decision text, outcome text], a float its
// shortest exact form (a whole value keeps ".0"), a value that is not finite
// null. Texts are never cut. No trailing newline.
std::string drift_report_json(const DriftReport& report);

}  // namespace quorvane::drift
