// The library's edge: no C++ exception leaves a call. An allocation that
// fails throws (std::bad_alloc, or std::length_error from a container asked
// for more than it can hold) from deep inside the engine; every public
// call catches it and returns a code instead. Calls that run as units of
// work catch in unit::run (unit.h), which also makes the unit fail so that
// its changes go; the few that run outside a unit wrap their body here.
#pragma once

#include <new>
#include <stdexcept>

#include "tulva.h"

namespace tulva {

// The code of the exception being handled (call it only inside a catch):
// running out of memory is TULVA_NO_MEMORY, anything else
// TULVA_GENERAL_FAILURE.
inline long exceptionCode() noexcept {
    try {
        throw;
    } catch (const std::bad_alloc &) {
        return TULVA_NO_MEMORY;
    } catch (const std::length_error &) {
        return TULVA_NO_MEMORY;
    } catch (...) {
        return TULVA_GENERAL_FAILURE;
    }
}

// Runs `body`, whose result is a code; an exception becomes its code.
template <class Body>
long guarded(Body &&body) noexcept {
    try {
        return body();
    } catch (...) {
        return exceptionCode();
    }
}

// The same with `undo`, which puts back what the body left half-done when
// it threw (it runs before the call returns, and must not throw itself).
template <class Body, class Undo>
long guarded(Body &&body, Undo &&undo) noexcept {
    try {
        return body();
    } catch (...) {
        const long rc = exceptionCode();
        undo();
        return rc;
    }
}

// For a call whose result is not a code: on an exception it returns
// `onFailure`, the value its documentation gives for a failure.
template <class Result, class Body>
Result guardedValue(Result onFailure, Body &&body) noexcept {
    try {
        return body();
    } catch (...) {
        return onFailure;
    }
}

}  // namespace tulva
