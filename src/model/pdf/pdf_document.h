// The PDF document writer: finished pages of PdfOps and the fonts become the bytes of
// one PDF 1.7 file, held in memory. Objects, in number order: the optional-content group
// "Content", the shared page resources, the page tree, a content stream and a page
// dictionary per page, five for each font that a page shows (in the order the fonts are
// given), the catalog and the cross-reference stream. Each font is embedded as the
// subset of the glyphs the pages show; a font no page shows is not embedded. Every
// stream is Flate-compressed when that gains.
#pragma once

#include <memory>
#include <span>
#include <string>
#include <vector>

#include "base/result.h"
#include "model/pdf/pdf_error.h"
#include "model/pdf/pdf_font.h"
#include "model/pdf/pdf_op.h"

namespace qv {

// The optional-content layer that pages open around the drawing.
inline constexpr const char* k_pdf_layer = "Content";

struct PdfPage {
  std::vector<PdfOp> ops;
  float width_mm = 420.0f;
  float height_mm = 297.0f;
};

// The file's bytes. `fonts` are F1, F2 and the further fonts that pages may set. Fails
// with the first font's "Failed to parse font: …", or with "Failed to save PDF: …"
// when the document cannot be serialised.
Result<std::string, PdfError> write_pdf_document(std::span<const PdfFontFile> fonts, std::span<const PdfPage> pages);

// The same document assembled page by page: a page's operations are turned into its
// content stream as it is added, so the caller can reuse their list for the next.
class PdfDocumentWriter {
 public:
  // Reads the fonts' glyphs; fails as write_pdf_document does. The files' bytes must
  // outlive the writer.
  static Result<PdfDocumentWriter, PdfError> create(std::span<const PdfFontFile> fonts);

  // The page's content stream is compressed while the next pages are built.
  void add_page(std::span<const PdfOp> ops, float width_mm, float height_mm);
  // Embeds the fonts, compresses the streams and serialises the document.
  Result<std::string, PdfError> finish() &&;

 private:
  PdfDocumentWriter() = default;

  pdf::Document doc_;
  std::vector<PdfFontFile> files_;
  std::vector<EmbeddedPdfFont> fonts_;
  std::vector<PdfGlyphUse> used_;  // by font
  pdf::Ref layer_, resources_, page_tree_;
  pdf::Array kids_;
  std::unique_ptr<pdf::StreamDeflater> deflater_;  // the pages' content streams
};

// The content stream of one page: one operator line per operation, numbers by
// append_pdf_number, texts as the glyph ids of the font last set on the page (0000 for
// a character it lacks, and for every character before a font is set or when the
// font is none of `fonts`). When `used` is given (one entry per font), each glyph
// written is added to its font's entry with the character it shows.
std::string pdf_content_stream(std::span<const PdfOp> ops, std::span<const EmbeddedPdfFont> fonts,
                               std::span<PdfGlyphUse> used = {});

}  // namespace qv
