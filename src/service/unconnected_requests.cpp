#include "src/service/unconnected_requests.h"

#include <atomic>

namespace sorafuda {

namespace {

std::atomic<bool> given_up{false};

}  // namespace

void give_up_unconnected() {
    given_up.store(true);
}

bool unconnected_given_up() {
    return given_up.load();
}

}  // namespace sorafuda
