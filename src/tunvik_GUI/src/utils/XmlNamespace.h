#pragma once
// The namespace URI that the program's own XML files (filter files, spectrum exports)
// carry in the "xmlns" attribute of their root element.

namespace halvo {

inline constexpr const char* xmlNamespaceUri = "urn:halvo:tunvik:1";

} // namespace halvo
