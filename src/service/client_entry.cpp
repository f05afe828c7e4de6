#include "service/client.h"
#include "service/client_library.h"

// What the program's loader looks up once it has loaded this library.
extern "C" const sorafuda::ClientEntry sorafuda_client_entry{&sorafuda::fetch_omikuji};
