/*
 * One process-wide atomic count is raised and read without a lock, and never reset.
 */
#include "src/service/unconnected_requests.h"

#include <atomic>

namespace sorafuda {

namespace {

std::atomic<unsigned> give_ups{0};

}  // namespace

void give_up_unconnected() {
    ++give_ups;
}

unsigned unconnected_give_ups() {
    return give_ups.load();
}

}  // namespace sorafuda
