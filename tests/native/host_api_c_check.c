/* The host header must compile as C; its static assertions check every
 * HostConfig offset and the three record sizes. */
#include "quenvar/host_api.h"

int host_api_c_record_size(void) {
    HostConfig record = {0};
    record.size = HOSTCONFIG_V3_SIZE;
    record.version = 3;
    return (int)record.size + (int)sizeof(HostConfig);
}
