// The three ways upnpav-browse prints an answer, and the SOAP fault of a
// refused action.
#pragma once

#include <string>

#include "object_source.h"
#include "browse_options.h"

namespace browse {

// The whole response envelope with Result, NumberReturned, TotalMatches and
// UpdateID.
std::string soap_envelope(const media::Answer &answer);

// The envelope of a refused action: a UPnPError fault.
std::string soap_fault(int code);

// The Result with its one level of escaping undone, indented.  False with a
// reason in *error when the text is not well-formed XML.
bool didl_document(const std::string &result, std::string *out, std::string *error);

}  // namespace browse
