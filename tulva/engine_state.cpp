#include "engine_state.h"

namespace tulva {

void resetEngineState() {
    unit::reset();
    // The old state's destructor closes its file and frees its cursors.
    engine() = EngineState{};
}

}  // namespace tulva
