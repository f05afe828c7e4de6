#include "src/core/client_loader.h"
#include "src/service/client.h"

// What the program's loader looks up once it has loaded this library.
extern "C" const sorafuda::ClientEntry sorafuda_client_entry{&sorafuda::fetch_omikuji};
