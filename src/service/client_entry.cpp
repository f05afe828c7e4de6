#include "src/core/client_loader.h"
#include "src/service/client.h"
#include "src/service/request_preparation.h"
#include "src/service/unconnected_requests.h"

// What the program's loader looks up once it has loaded this library.
extern "C" const sorafuda::ClientEntry sorafuda_client_entry{
    &sorafuda::prepare_requests, &sorafuda::fetch_omikuji, &sorafuda::give_up_unconnected};
