/* The discovery interface as a C99 program uses it: compiled with -std=c99 -pedantic against
 * the header alone and linked with the library. Run inside a test-made network namespace; exit
 * code 0 when every result is the documented one, otherwise the number of the failed check. */

#include "upnp/halvoio.h"

#include <stddef.h>
#include <stdio.h>

static void on_device(const upnp_device* device, void* user)
{
    (void)device;
    (void)user;
}

int main(void)
{
    upnp_handle handle = NULL;
    int user = 0;
    if (upnp_create(&handle, NULL, &user) != 1 || handle != NULL)
        return 10;
    if (upnp_create(NULL, on_device, &user) != 1)
        return 11;
    if (upnp_create(&handle, on_device, NULL) != 0 || handle == NULL)
        return 12;
    if (upnp_search(handle, NULL) != 0)
        return 13;
    if (upnp_search(handle, "upnp:rootdevice") != 0)
        return 14;
    upnp_destroy(handle);
    if (upnp_search(handle, "upnp:rootdevice") != 1)
        return 15;
    upnp_destroy(handle); /* ignored */
    upnp_destroy(NULL); /* ignored */
    printf("ok\n");
    return 0;
}
