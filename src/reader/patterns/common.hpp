// Field shapes shared by the line patterns of SES reports, as PCRE2 fragments.
// Whitespace includes the line feed that ends each line view.
#pragma once

namespace qv::reader::shape {

#define QV_WS "\\s+"                     // one or more whitespace characters
#define QV_INT "\\d+"                    // digits
#define QV_SINT "-?\\d+"                 // optional minus, digits
#define QV_DEC "\\d+\\.\\d+"             // digits, point, digits
#define QV_SDEC "-?\\d+\\.\\d+"          // optional minus and a dec
#define QV_DEC0 "-?\\d+\\.\\d*"          // optional minus, digits, point, optional digits
#define QV_LOOSE "-?\\d+.\\d*"           // optional minus, digits, any character, optional digits
#define QV_TIMEVAL "\\d+.\\d{2}"         // a printed time: digits, any character, two digits

}  // namespace qv::reader::shape
