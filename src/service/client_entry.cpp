#include "src/core/client_loader.h"
#include "src/core/startup_values.h"
#include "src/service/client.h"
#include "src/service/draw_deadline.h"
#include "src/service/proxy_route.h"
#include "src/service/request_preparation.h"

namespace {

void start_route_lookup_for_the_service() {
    sorafuda::start_route_lookup(sorafuda::API_BASE);
}

}  // namespace

// What the program's loader looks up once it has loaded this library.
extern "C" const sorafuda::ClientEntry sorafuda_client_entry{
    &sorafuda::prepare_requests, &start_route_lookup_for_the_service, &sorafuda::fetch_omikuji,
    &sorafuda::close_every_draw};
