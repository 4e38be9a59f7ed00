// The transfers as features of the connection (transport/feature.h).
#pragma once

#include "transport/feature.h"

namespace yr {

const Feature *DownloadFeature();
const Feature *UpdateFeature();

}  // namespace yr
