#include "engine_state.h"


namespace tulva {

void resetEngineState() {
    unit::reset();
    // The old state's destructor closes its file and frees its cursors.
    engine() = EngineState{};
}

// The lower layers reach their part of the one state through these.
plat::LayerState &plat::layerState() { return engine().platform; }
cache::State &cache::state() { return engine().cache; }
unit::BookAccess &unit::bookAccess() { return engine().book; }

}  // namespace tulva
