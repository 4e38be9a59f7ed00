// The multi-step commands as features of the connection (transport/feature.h):
// catalogue queries with range deletion, and the user-database query.
#pragma once

#include "transport/feature.h"

namespace yr {

const Feature *CatalogueFeature();
const Feature *UserDbFeature();

}  // namespace yr
