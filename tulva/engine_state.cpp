#include "engine_state.h"

#include "store.h"

namespace tulva {

void resetEngineState() {
    unit::reset();
#ifdef TULVA_TEST_SEAMS
    // The seams outlive a reset: a test arms them around one.
    plat::test::SeamState seams = std::move(engine().platform.seams);
#endif
    // The old state's destructor closes its file and frees its cursors.
    engine() = EngineState{};
#ifdef TULVA_TEST_SEAMS
    engine().platform.seams = std::move(seams);
#endif
}

// The lower floors reach their part of the one state through these.
plat::LayerState &plat::layerState() { return engine().platform; }
cache::State &cache::state() { return engine().cache; }
unit::BookAccess &unit::bookAccess() { return engine().book; }
wal::State &wal::state() { return engine().log; }
plat::File &store::dataFile() { return engine().conn.dataFile; }

}  // namespace tulva
