#ifndef UPNP_HALVOIO_H
#define UPNP_HALVOIO_H
/*
 * Finding processors by UPnP, as a C interface: a handle owns an SSDP discovery session, a
 * probe of every description that a search answer or an alive announcement names on the
 * answer's own address, and a worker thread that hands every recognised processor to the
 * handle's callback.
 *
 * Threading: the three functions may be called from any thread; they are serialised over all
 * handles. The callback runs on the handle's worker thread, one device at a time.
 *
 * The callback must not call upnp_create, upnp_search or upnp_destroy: upnp_destroy of any
 * handle waits for a running callback while holding the lock that every call takes, so such
 * a call could wait for good. Debug builds stop at an assertion; release builds refuse the
 * call (upnp_create and upnp_search return 2, upnp_destroy does nothing).
 */

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/** Opaque handle of one discovery; valid from a successful upnp_create until upnp_destroy. */
typedef struct upnp_handle_entry* upnp_handle;

/** One fetched icon. Everything points into the library's memory, valid during the callback only. */
typedef struct upnp_icon {
    const char* mime_type;
    int32_t width;
    int32_t height;
    const char* data; /* data_length image bytes (which may hold NUL bytes), a NUL byte after them */
    int32_t data_length;
} upnp_icon;

/** One found processor. Texts are NUL-terminated and valid during the callback only. */
typedef struct upnp_device {
    const char* manufacturer;
    const char* friendly_name; /* never empty */
    const char* model_name;
    const char* host; /* dotted IPv4 address of the description */
    const char* key; /* USN of the SSDP message that led to this report */
    uint16_t port; /* the processor's service port, from its description */
    int32_t version; /* 1 or 2 */
    const upnp_icon* icons; /* NULL when icon_count is 0 */
    int32_t icon_count;
} upnp_device;

typedef void (*upnp_device_callback)(const upnp_device* device, void* user);

/**
 * Creates a discovery handle. 0: created and written to *handle; 1: handle or callback is NULL
 * (nothing happens); 2: the discovery session could not be made (nothing is written). user may
 * be NULL; it is passed unchanged to every callback.
 */
int upnp_create(upnp_handle* handle, upnp_device_callback callback, void* user);

/**
 * Sends one M-SEARCH for search_target (NULL: the empty text) from every local IPv4 address and
 * returns; answers are handled in the background. 0: sent; 1: unknown handle; 2: sending failed.
 */
int upnp_search(upnp_handle handle, const char* search_target);

/**
 * Ends a discovery at once: answers after the call start nothing, a description still being
 * fetched is given up, and a device whose description is in is reported (with the icons
 * fetched so far) before the call returns. When it returns, the handle's callback is not
 * running and never runs again, and the allocator has handed the memory its probes freed back
 * to the system. An unknown handle is ignored.
 */
void upnp_destroy(upnp_handle handle);

#ifdef __cplusplus
}
#endif

#endif /* UPNP_HALVOIO_H */
