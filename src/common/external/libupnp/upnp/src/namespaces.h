#pragma once
// Namespace URIs that mark a device description as one of our processors. A processor built
// for this tool writes its identifying elements in these namespaces; the probe compares the
// URIs byte for byte, so changing a value here loses every device that uses the old one.

namespace upnp {

/** Namespace of the x_port element of a version-1 processor in its reduced description. */
inline constexpr const char* halvoio_v1_namespace = "urn:schemas-halvo-audio:halvoio:1";

/** Namespace of the x_port element of a version-2 processor. */
inline constexpr const char* halvoio_v2_namespace = "urn:schemas-halvo-audio:halvoio:2";

/** Namespace of the x_features element that the network module of a version-1 processor writes. */
inline constexpr const char* network_module_namespace = "urn:schemas-halvo-audio:network-module:1";

} // namespace upnp
