/*
 * Keeps one process-wide atomic flag, initially open, that any thread may read or flip.
 */
#include "src/core/draws_open.h"

#include <atomic>

namespace sorafuda {

namespace {

std::atomic<bool> open{true};

}  // namespace

void open_draws() {
    open.store(true);
}

void mark_draws_closed() {
    open.store(false);
}

bool draws_open() {
    return open.load();
}

}  // namespace sorafuda
