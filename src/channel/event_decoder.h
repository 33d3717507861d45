#pragma once

#include <string_view>

#include "base/error.h"
#include "channel/event.h"

namespace velmora {

// Strict JSON (RFC 8259): one object, optional white space around it, whose
// values are strings, integers that fit 64 bits (no fraction, no exponent),
// booleans, lists of strings, or lists of objects whose values are of the
// kinds before. Anything else, a duplicate key included, is an error; the
// first fault found from the start is reported. The object need not hold
// "event". Runs in linear time.
//
// decodeEvent(encodeEvent(e)) == e for every event whose keys and strings are
// valid UTF-8 and whose lists of objects are not empty; other bytes come back
// as U+FFFD, as the encoder wrote them, and an empty list as a list of strings.
Result<Event> decodeEvent(std::string_view json);

}  // namespace velmora
