/* A media server's smallest use of an installed libupnpav. */
#include <libupnpav.h>

#include <stdio.h>
#include <string.h>

int main(void) {
    char *fourth = NULL;
    libupnpav_get_resource_string_for_dlna_params(NULL, DLNA_PROFILE_MP3, 0, 0, &fourth);
    if (fourth == NULL || strncmp(fourth, "DLNA.ORG_PN=MP3;", 16) != 0) return 1;
    puts(fourth);
    slab_cbcontext_free(fourth, "consumer", __LINE__);
    return slab_live_blocks(NULL) == 0 ? 0 : 1;
}
