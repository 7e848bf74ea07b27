#include "engine_state.h"

namespace tulva {

EngineState &engine() {
    static EngineState state;
    return state;
}

void resetEngineState() {
    unit::reset();
    // The old state's destructor closes its file and frees its cursors.
    engine() = EngineState{};
}

}  // namespace tulva
