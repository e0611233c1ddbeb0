// The JSON text of an annotation document, as the editable sidecar of a saved image keeps it:
// one object with the document's keys, shapes as objects holding a "kind" object tagged by
// "type" and a "style" object, pictures as base64 PNG strings. The writer's layout and number
// spelling are fixed to the byte; the reader accepts keys in any order, skips keys it does not
// know and reports the first error with its line and column.
#pragma once

#include <string>
#include <string_view>

#include "core/annotate/doc.hpp"
#include "core/base/result.hpp"

namespace qm::annotate {

// The document as sidecar JSON. Fails, writing nothing, when a picture cannot be encoded, or
// when the document holds something the reader would refuse: a non-finite number (other than a
// text's wrapping width, which is then stored as none), a picture larger than the reader's
// limit, a stroke of more points or a text of more tokens than the reader takes.
Result<std::string> doc_to_json(const Doc& doc);

// The document read from sidecar JSON, or the first error met ("missing field `next_id` at line
// 7 column 1", ...). No partial document is ever returned.
Result<Doc> doc_from_json(std::string_view text);

}  // namespace qm::annotate
