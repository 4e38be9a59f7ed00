// Monitoring and listening, plugged into the connection.
#pragma once

#include "transport/feature.h"

namespace yr {

const Feature *MonitorFeature();
const Feature *ListenFeature();

}  // namespace yr
