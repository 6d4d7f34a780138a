#pragma once
// Values for PostgreSQL key/value connection strings.
//
// A value written bare into "key=value ..." lets a blank, an empty value or an
// embedded " host=elsewhere" change which server and database libpq connects to.
// Every value we put into such a string goes through ConnInfoValue.

#include <string>
#include <string_view>

namespace korvane::config {

// The value in libpq's quoted form: single quotes around it, a backslash before
// each ' and \. ConnInfoValue("it's") is "'it\'s'"; the empty text is "''".
std::string ConnInfoValue(std::string_view value);

}  // namespace korvane::config
