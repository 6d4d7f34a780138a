#pragma once
// Module-internal: the head of a whole answer (status line and header fields) as
// the HTTP listener puts it on the wire, written straight into a string. It gives
// the bytes Beast's serializer gives for the same answer, field order included,
// without building Beast's field set (an allocation and a tree insert per field),
// which was a large part of the cost of a small answer. An answer it does not
// handle is left to Beast.

#include <string>

#include "internal/server/handlers/response.hpp"

namespace korvane::server::detail {

// Appends "HTTP/x.y <status> <reason>", the answer's header fields (fields of the
// same name together, where the first of them stood), the Connection field that
// `keep_alive` needs for `version`, Content-Length of the body and the empty line.
// False, with `out` unchanged, for an answer it does not handle: a status outside
// 200-599, 204 or 304, a Connection, Content-Length or Transfer-Encoding field of
// the handler's own, a field name or value of 64 KiB or more, or over 64 fields.
bool AppendAnswerHead(std::string& out, const handlers::Response& answer, unsigned version, bool keep_alive);

}  // namespace korvane::server::detail
