// PdfError: the failure of building a PDF file (font parsing, serialisation).
#pragma once

#include <string>

#include "base/text.h"

namespace qv {

struct PdfError {
  std::string message;

  // As shown to a user: "PdfError: {message}".
  std::string user_text() const { return "PdfError: " + message; }
  // As printed for diagnosis: PdfError("{message}").
  std::string debug_text() const { return "PdfError(" + debug_quoted(message) + ")"; }
};

}  // namespace qv
