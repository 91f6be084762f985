#pragma once
#include <string>

namespace devhost::report {

// Text from a journal made safe for a page: invalid UTF-8 becomes U+FFFD, so the page is valid
// UTF-8 whatever the journal held.
std::string ValidUtf8(const std::string& text);
// For element content and quoted attribute values: & < > " ' escaped.
std::string EscapeHtml(const std::string& text);
// A JSON string literal that may stand inside a <script> element: besides JSON's own escapes,
// < > & and U+2028/U+2029 are written as \u escapes, so no text can close the element.
std::string JsonString(const std::string& text);

}  // namespace devhost::report
