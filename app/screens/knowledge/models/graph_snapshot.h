#pragma once

#include "app/core/graph_snapshot.h"

namespace orv {

using GraphEdge = SnapshotEdge;

}  // namespace orv
